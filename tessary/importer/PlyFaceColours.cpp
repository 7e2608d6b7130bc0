/*
 * Reads a PLY file's header itself, from its first 64 KiB, to find the colour properties of the
 * face element, then walks the body (text, or binary in either byte order) past every element
 * before the faces and reads each face's values into four bytes. `Body` buffers the file in 1 MiB
 * blocks for both word and byte reads, and `Decode` turns binary values into doubles. Any header
 * it cannot follow returns true with `rgba` empty, which leaves the judging to the import library.
 * `PlyVertexColourNames` looks only at the header's vertex properties.
 */
#include "PlyFaceColours.h"

#include "tessary/text/Translate.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace tessary {

namespace {

struct Property {
  std::string name;
  // Points into `kTypes`, so the view stays valid after the header buffer it was parsed from is
  // freed.
  std::string_view type;       // of the value, or of a list's items
  std::string_view countType;  // a list's count; empty: not a list
};

struct Element {
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
};

// `KnownType` hands back views into this static table, never into the header text.
constexpr std::string_view kTypes[] = {"char",  "uchar",  "short",  "ushort", "int",     "uint",
                                       "float", "double", "int8",   "uint8",  "int16",   "uint16",
                                       "int32", "uint32", "float32", "float64"};

// An empty view for any name not in the table; callers take that as a header they leave to the
// import library.
std::string_view KnownType(std::string_view t) {
  const auto it = std::find(std::begin(kTypes), std::end(kTypes), t);
  return it == std::end(kTypes) ? std::string_view() : *it;
}

// Only names from `kTypes` reach this, so the fall-through covers int, uint, float, int32, uint32
// and float32.
unsigned TypeBytes(std::string_view type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "double" || type == "float64") return 8;
  return 4;
}

bool FloatType(std::string_view type) {
  return type == "float" || type == "float32" || type == "double" || type == "float64";
}

// A value of the type from its bytes in the file.
double Decode(std::string_view type, const unsigned char* bytes, bool bigEndian) {
  unsigned char b[8];
  const unsigned n = TypeBytes(type);
  // Reverses the bytes when the file's order differs from the machine's: a big-endian uint16
  // stored as 0x01 0x02 becomes b = {0x02, 0x01} on a little-endian machine and reads as 258.
  for (unsigned k = 0; k < n; ++k) b[k] = bytes[bigEndian == (std::endian::native == std::endian::little) ? n - 1 - k : k];
  // The argument only picks the type `T`; its value is never used.
  const auto as = [&]<class T>(T) {
    T v;
    std::memcpy(&v, b, sizeof v);
    return static_cast<double>(v);
  };
  if (type == "char" || type == "int8") return as(std::int8_t{});
  if (type == "uchar" || type == "uint8") return as(std::uint8_t{});
  if (type == "short" || type == "int16") return as(std::int16_t{});
  if (type == "ushort" || type == "uint16") return as(std::uint16_t{});
  if (type == "int" || type == "int32") return as(std::int32_t{});
  if (type == "uint" || type == "uint32") return as(std::uint32_t{});
  if (type == "float" || type == "float32") return as(float{});
  return as(double{});
}

// The file's body, read in blocks.
class Body {
 public:
  Body(std::FILE* file, std::uint64_t offset) : file_(file) {
    std::fseek(file_, static_cast<long>(offset), SEEK_SET);
  }
  // Fails when fewer than n bytes remain; n must not exceed the block size, and here it is at most
  // 8.
  bool Bytes(unsigned char* out, std::size_t n) {
    if (!Fill(n)) return false;
    std::memcpy(out, buffer_.get() + begin_, n);
    begin_ += n;
    return true;
  }
  // Inside the buffer this only moves `begin_`; otherwise it drops what is held and seeks past the
  // rest in the file itself.
  bool Skip(std::uint64_t n) {
    const std::uint64_t held = end_ - begin_;
    if (n <= held) {
      begin_ += static_cast<std::size_t>(n);
      return true;
    }
    begin_ = end_ = 0;
    return std::fseek(file_, static_cast<long>(n - held), SEEK_CUR) == 0;
  }
  // The next word of a text body.
  bool Word(std::string_view& word) {
    // Skips white space, refilling until a non-space byte is held or the file ends.
    for (;;) {
      while (begin_ < end_ && std::isspace(buffer_[begin_])) ++begin_;
      if (begin_ < end_ || !Fill(1)) break;
    }
    if (begin_ == end_) return false;
    std::size_t length = 0;
    for (;;) {
      while (begin_ + length < end_ && !std::isspace(buffer_[begin_ + length])) ++length;
      // A word that runs to the buffer's end is refilled and extended, but only up to half a
      // block, so that it always fits; a longer word is returned as its first half block.
      if (begin_ + length < end_ || length >= kBlock / 2 || !Fill(length + 1)) break;
    }
    word = std::string_view(reinterpret_cast<const char*>(buffer_.get() + begin_), length);
    begin_ += length;
    return !word.empty();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  // At least n bytes held, when the file has them.
  bool Fill(std::size_t n) {
    // Unread bytes move to the front before the read, so one fill can hold up to a whole block.
    if (end_ - begin_ >= n) return true;
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    end_ += std::fread(buffer_.get() + end_, 1, kBlock - end_, file_);
    return end_ >= n;
  }
  std::FILE* file_;
  std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kBlock]};
  std::size_t begin_ = 0, end_ = 0;
};

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Floating-point values count 0 to 1 as full range, so 0.5 gives 127.5, rounded to 128; NaN and
// negatives give 0, and anything from 255 up gives 255.
std::uint8_t ColourByte(double value, bool unit) {
  const double v = unit ? value * 255 : value;
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<std::uint8_t>(std::lround(v));
}

}  // namespace

bool ReadPlyFaceColours(const std::string& path, std::vector<std::uint8_t>& rgba, std::string& problem) {
  rgba.clear();
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  // A file that cannot be opened is left to the import library, which reports the reason.
  if (!file) return true;  // the import reads it, and says why not
  // A header longer than this finds no `end_header`, so `bodyAt` stays 0 and the file counts as
  // having no face colours.
  std::string head(64 * 1024, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  std::vector<Element> elements;
  std::string format;
  std::uint64_t bodyAt = 0;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = head.find('\n', at);
    if (end == std::string::npos) return true;
    std::string_view line(head.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Six words are enough for the longest line read, a list property's five.
    std::string_view w[6];
    std::size_t n = 0;
    for (std::size_t p = 0; p < line.size() && n < 6;) {
      p = line.find_first_not_of(" \t", p);
      if (p == std::string_view::npos) break;
      const std::size_t stop = std::min(line.find_first_of(" \t", p), line.size());
      w[n++] = line.substr(p, stop - p);
      p = stop;
    }
    if (n == 0) continue;
    if (w[0] == "end_header") {
      // The body starts at the byte after the newline of `end_header`.
      bodyAt = at;
      break;
    }
    if (w[0] == "format" && n >= 2) format = w[1];
    if (w[0] == "element" && n == 3) {
      Element e;
      e.name = w[1];
      // A count that does not parse leaves 0, so the element is skipped as empty.
      std::from_chars(w[2].data(), w[2].data() + w[2].size(), e.count);
      elements.push_back(std::move(e));
    }
    if (w[0] == "property" && !elements.empty()) {
      Property p;
      // A property line with any other number of words keeps an empty type and is rejected just
      // below.
      if (n == 5 && w[1] == "list") {
        p.countType = KnownType(w[2]);
        p.type = KnownType(w[3]);
        p.name = w[4];
        if (p.countType.empty()) return true;
      } else if (n == 3) {
        p.type = KnownType(w[1]);
        p.name = w[2];
      }
      if (p.type.empty()) return true;  // the import judges the header
      elements.back().properties.push_back(std::move(p));
    }
  }
  const auto face = std::find_if(elements.begin(), elements.end(), [](const Element& e) { return e.name == "face"; });
  if (bodyAt == 0 || face == elements.end()) return true;
  // The index of each channel's property among the face's properties, or -1; a later property with
  // the same name wins.
  int channel[4] = {-1, -1, -1, -1};
  static constexpr std::string_view kChannels[4] = {"red", "green", "blue", "alpha"};
  for (std::size_t p = 0; p < face->properties.size(); ++p)
    for (int c = 0; c < 4; ++c)
      if (face->properties[p].name == kChannels[c] && face->properties[p].countType.empty())
        channel[c] = static_cast<int>(p);
  // No red, green or blue at all means no face colours, which is not a problem.
  if (channel[0] < 0 && channel[1] < 0 && channel[2] < 0) return true;
  if (channel[0] < 0 || channel[1] < 0 || channel[2] < 0) {
    problem = _("the faces give only some of red, green and blue");
    return false;
  }
  // Any format other than these two is read as little-endian binary.
  const bool ascii = format == "ascii", bigEndian = format == "binary_big_endian";
  Body body(file.get(), bodyAt);
  const auto cut = [&] {
    problem = _("the file ends before the faces' colours");
    return false;
  };
  // The number of the next text word, or the value of a binary one.
  const auto value = [&](std::string_view type, double& out) {
    if (ascii) {
      std::string_view word;
      if (!body.Word(word)) return false;
      const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
      // The whole word must be a number: "12abc" fails, and so does an empty tail.
      return ec == std::errc() && end == word.data() + word.size();
    }
    unsigned char bytes[8];
    if (!body.Bytes(bytes, TypeBytes(type))) return false;
    out = Decode(type, bytes, bigEndian);
    return true;
  };
  // Reads one item of the element: its values (a list's count stands for it).
  std::vector<double> values;
  // Leaves the element's values in `values`; a list contributes only its count, and its items are
  // passed over.
  const auto item = [&](const Element& e) {
    values.resize(e.properties.size());
    for (std::size_t p = 0; p < e.properties.size(); ++p) {
      const Property& property = e.properties[p];
      if (property.countType.empty()) {
        if (!value(property.type, values[p])) return false;
        continue;
      }
      double count = 0;
      // Rejects negative, NaN and very large counts, which also keeps `items * TypeBytes` from
      // overflowing.
      if (!value(property.countType, count) || !(count >= 0) || count > 1e9) return false;
      values[p] = count;
      const auto items = static_cast<std::uint64_t>(count);
      if (!ascii) {
        if (!body.Skip(items * TypeBytes(property.type))) return false;
        continue;
      }
      std::string_view word;
      for (std::uint64_t k = 0; k < items; ++k)
        if (!body.Word(word)) return false;
    }
    return true;
  };
  // Elements before the faces are passed over; a binary one with no lists is skipped in one seek,
  // so a vertex of three floats and three uchars moves 15 bytes times its count.
  for (auto e = elements.begin(); e != face; ++e) {
    const bool fixed = std::none_of(e->properties.begin(), e->properties.end(),
                                    [](const Property& p) { return !p.countType.empty(); });
    if (!ascii && fixed) {
      std::uint64_t bytes = 0;
      for (const Property& p : e->properties) bytes += TypeBytes(p.type);
      if (!body.Skip(bytes * e->count)) return cut();
      continue;
    }
    for (std::uint64_t k = 0; k < e->count; ++k)
      if (!item(*e)) return cut();
  }
  rgba.resize(face->count * 4);
  for (std::uint64_t f = 0; f < face->count; ++f) {
    if (!item(*face)) {
      // A cut-off file leaves no partial colours behind.
      rgba.clear();
      return cut();
    }
    for (int c = 0; c < 4; ++c)
      rgba[f * 4 + c] = channel[c] < 0 ? 255
                                       : ColourByte(values[channel[c]], FloatType(face->properties[channel[c]].type));
  }
  return true;
}

// Works from the header alone, in the same 64 KiB as above; list properties are passed over.
std::string PlyVertexColourNames(const std::string& path) {
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  std::string head(64 * 1024, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  static constexpr std::string_view kColours[] = {"red",         "green",         "blue",         "alpha",
                                                  "diffuse_red", "diffuse_green", "diffuse_blue", "diffuse_alpha",
                                                  "r",           "g",             "b",            "a"};
  std::string names;
  bool inVertex = false;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = head.find('\n', at);
    if (end == std::string::npos) break;
    std::string_view line(head.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "end_header") break;
    // Each element line switches the state, so only properties that directly follow `element
    // vertex` are looked at.
    if (line.starts_with("element ")) inVertex = line.starts_with("element vertex ");
    if (!inVertex || !line.starts_with("property ") || line.starts_with("property list ")) continue;
    // The name is the line's last word; the comparison uses lower case, but the names are reported
    // in the file's own spelling.
    const std::string_view name = line.substr(std::min(line.find_last_of(" \t") + 1, line.size()));
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(std::begin(kColours), std::end(kColours), lower) != std::end(kColours))
      names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

}  // namespace tessary
