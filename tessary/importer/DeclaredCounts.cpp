#include "DeclaredCounts.h"

#include "tessary/text/Translate.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

// The bytes one value of a PLY property type takes in a binary file.
std::uint64_t PlyTypeBytes(std::string_view type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "double" || type == "float64") return 8;
  return 4;
}

std::uint64_t MultiplySaturated(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > kMax / b ? kMax : a * b;
}

// A property of a PLY element: a value of `bytes`, or a list of a count of
// `countBytes` followed by that many values of `bytes`.
struct PlyProperty {
  std::string_view name;
  bool list = false;
  std::uint8_t countBytes = 0, bytes = 0;
};
struct PlyElement {
  std::string_view name;
  std::uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

std::string PlyListProblem(const std::string& path, std::uint64_t fileSize, std::uint64_t bodyStart, bool ascii,
                           bool bigEndian, const std::vector<PlyElement>& elements);

// "2000000000 vertices", "3 faces", "12 \"range\" elements".
std::string PlyElementCount(std::uint64_t count, std::string_view name) {
  if (name == "vertex") return TrN("%s vertex", "%s vertices", count, count);
  if (name == "face") return TrN("%s face", "%s faces", count, count);
  if (name == "edge") return TrN("%s edge", "%s edges", count, count);
  return TrN("%s \"%s\" element", "%s \"%s\" elements", count, count, name);
}

}  // namespace

std::string PlyHeaderProblem(const std::string& path, std::uint64_t fileSize) {
  std::ifstream in(path, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  static constexpr std::string_view kTypes[] = {
      "char",  "uchar",  "short", "ushort",  "int",     "uint",    "float",   "double",
      "int8",  "uint8",  "int16", "uint16",  "int32",   "uint32",  "float32", "float64"};
  const auto isType = [](std::string_view t) {
    return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes);
  };
  std::vector<std::string> elements;
  std::vector<PlyElement> layout;  // each element's properties (names within `head`)
  bool bigEndian = false, listsWalkable = true;
  // Per element: its count and the fewest bytes one of them takes (a list
  // may be empty; a value in text takes a character and a separator).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;
  bool ascii = false;
  bool inElement = false;
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = std::min(head.find('\n', at), head.size());
    if (end == head.size()) break;  // no end_header within the head
    std::string_view line(head.data() + at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words;
    for (std::size_t w = 0; w < line.size();) {
      w = line.find_first_not_of(" \t", w);
      if (w == std::string_view::npos) break;
      const std::size_t stop = std::min(line.find_first_of(" \t", w), line.size());
      words.push_back(line.substr(w, stop - w));
      w = stop;
    }
    // `what` names the line's number with its "%s".
    const auto bad = [&](const char* what) { return Tr(what, lineNumber); };
    if (lineNumber == 1) {
      if (words.size() != 1 || words[0] != "ply") return bad(N_("no \"ply\" mark in the PLY header (line %s)"));
      continue;
    }
    if (words.empty()) return bad(N_("an empty line in the PLY header (line %s)"));
    const std::string_view key = words[0];
    if (key == "comment" || key == "obj_info") continue;
    if (key == "end_header") {
      if (words.size() != 1) return bad(N_("text after end_header in the PLY header (line %s)"));
      const std::uint64_t body = fileSize > at ? fileSize - at : 0;
      for (std::size_t k = 0; k < sizes.size(); ++k) {
        const auto [count, itemBytes] = sizes[k];
        const std::uint64_t least = MultiplySaturated(count, std::max<std::uint64_t>(itemBytes, 1));
        if (least > body + 1)  // the last value of a text file may lack its separator
          return Tr("declares %s (at least %s bytes) but the file holds only %s bytes after its header",
                    PlyElementCount(count, elements[k]), least, body);
      }
      return listsWalkable ? PlyListProblem(path, fileSize, at, ascii, bigEndian, layout) : std::string();
    }
    if (key == "format") {
      if (words.size() != 3 || (words[1] != "ascii" && words[1] != "binary_little_endian" &&
                                words[1] != "binary_big_endian"))
        return bad(N_("an unknown format in the PLY header (line %s)"));
      ascii = words[1] == "ascii";
      bigEndian = words[1] == "binary_big_endian";
      continue;
    }
    if (key == "element") {
      std::uint64_t count = 0;
      if (words.size() != 3 ||
          std::from_chars(words[2].data(), words[2].data() + words[2].size(), count).ptr !=
              words[2].data() + words[2].size())
        return bad(N_("an element without a name and a count in the PLY header (line %s)"));
      if (std::find(elements.begin(), elements.end(), words[1]) != elements.end())
        return bad(N_("a repeated element in the PLY header (line %s)"));
      elements.emplace_back(words[1]);
      sizes.emplace_back(count, 0);
      layout.push_back(PlyElement{words[1], count, {}});
      inElement = true;
      continue;
    }
    if (key == "property") {
      if (!inElement) return bad(N_("a property before any element in the PLY header (line %s)"));
      const bool list = words.size() == 5 && words[1] == "list" && isType(words[2]) && isType(words[3]);
      if (!list && !(words.size() == 3 && isType(words[1])))
        return bad(N_("a malformed property in the PLY header (line %s)"));
      sizes.back().second += ascii ? 2 : PlyTypeBytes(words[list ? 2 : 1]);
      PlyProperty property{words.back(), list, 0, static_cast<std::uint8_t>(PlyTypeBytes(words[list ? 3 : 1]))};
      if (list) {
        property.countBytes = static_cast<std::uint8_t>(PlyTypeBytes(words[2]));
        listsWalkable = listsWalkable && words[2].find("float") == std::string_view::npos && words[2] != "double";
      }
      layout.back().properties.push_back(property);
      continue;
    }
    return bad(N_("an unknown line in the PLY header (line %s)"));
  }
  return head.size() < 64 * 1024 ? _("the file ends too early, inside the PLY header")
                                 : _("no end_header within the first 64 KiB of the PLY header");
}

std::string StlCountProblem(const std::string& path, std::uint64_t fileSize) {
  constexpr std::uint64_t kHeader = 84;  // 80 bytes of text, then the count
  char head[kHeader] = {};
  std::ifstream in(path, std::ios::binary);
  if (fileSize < kHeader || !in.read(head, kHeader)) return {};
  std::string_view text(head, 5);
  if (text == "solid") return {};  // a text STL, or a binary one whose count the library checks itself
  std::uint32_t count = 0;
  std::memcpy(&count, head + 80, sizeof count);  // little-endian, as STL stores it
  const std::uint64_t least = kHeader + std::uint64_t{count} * 50;
  if (least <= fileSize) return {};
  return Tr("declares %s (at least %s bytes) but the file holds only %s bytes",
            TrN("%s triangle", "%s triangles", count, count), least, fileSize);
}

std::string GlbLengthProblem(const std::string& path, std::uint64_t fileSize) {
  // "glTF", the version, the length of the whole; then (version 2) the first
  // chunk's length and type, or (version 1) the content's length and format.
  char head[20] = {};
  std::ifstream in(path, std::ios::binary);
  if (fileSize < sizeof head || !in.read(head, sizeof head) || std::memcmp(head, "glTF", 4) != 0) return {};
  std::uint32_t total = 0, first = 0;  // little-endian, as glTF stores them
  std::memcpy(&total, head + 8, 4);
  std::memcpy(&first, head + 12, 4);
  if (total > fileSize)
    return Tr("its header declares %s bytes but the file holds only %s bytes", total, fileSize);
  if (std::uint64_t{first} + sizeof head > fileSize)
    return Tr("its first chunk declares %s bytes but the file holds only %s bytes after the chunk's header", first,
              fileSize - sizeof head);
  return {};
}

namespace {

// The first bytes of the file (fewer when it is shorter).
std::string Head(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The value of a count attribute; 0 when it is not a number.
std::uint64_t CountValue(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return ec == std::errc() ? value : 0;
}

std::uint64_t Times(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > kMax / b ? kMax : a * b;
}

// A value quoted in a message: its first characters, printable.
std::string Quoted(std::string_view token) {
  std::string text(token.substr(0, 24));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (token.size() > 24) text += "...";
  return text;
}

// A file mapped for reading, unmapped at the end of its scope.
struct Mapped {
  const char* data = nullptr;
  std::size_t size = 0;
  Mapped(const std::string& path, std::uint64_t fileSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) == fileSize) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data = static_cast<const char*>(p);
        size = static_cast<std::size_t>(info.st_size);
        ::madvise(p, size, MADV_SEQUENTIAL);
      }
    }
    ::close(fd);
  }
  ~Mapped() {
    if (data) ::munmap(const_cast<char*>(data), size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
};

// Walks the body of a PLY file element by element, and refuses the first
// list whose count the rest of the file cannot hold (its values in binary,
// a character and a separator each in text): the library makes room for a
// list's values, and clears it, before it reads them. Elements without
// lists are stepped over whole in a binary file. A body that ends early is
// left to the library, which tells so.
std::string PlyListProblem(const std::string& path, std::uint64_t fileSize, std::uint64_t bodyStart, bool ascii,
                           bool bigEndian, const std::vector<PlyElement>& elements) {
  const bool lists = std::any_of(elements.begin(), elements.end(), [](const PlyElement& e) {
    return std::any_of(e.properties.begin(), e.properties.end(), [](const PlyProperty& p) { return p.list; });
  });
  if (!lists) return {};
  const Mapped file(path, fileSize);
  if (!file.data || bodyStart > file.size) return {};
  const char* const end = file.data + file.size;
  const char* at = file.data + bodyStart;
  const auto refuse = [&](const PlyElement& e, std::uint64_t item, const PlyProperty& p, std::uint64_t values) {
    const std::uint64_t left = static_cast<std::uint64_t>(end - at);
    return Tr("the list \"%s\" of %s number %s declares %s values (at least %s bytes) but the file holds only %s "
              "bytes after it",
              p.name, e.name, item, values, MultiplySaturated(values, ascii ? 2 : p.bytes), left);
  };
  // Text: the next token, or an empty one at the end (spaces, tabs and
  // line ends, and other control characters, separate them).
  const auto token = [&]() {
    while (at < end && static_cast<unsigned char>(*at) <= ' ') ++at;
    const char* first = at;
    while (at < end && static_cast<unsigned char>(*at) > ' ') ++at;
    return std::string_view(first, static_cast<std::size_t>(at - first));
  };
  for (const PlyElement& e : elements) {
    const bool hasList =
        std::any_of(e.properties.begin(), e.properties.end(), [](const PlyProperty& p) { return p.list; });
    if (!ascii && !hasList) {
      std::uint64_t bytes = 0;
      for (const PlyProperty& p : e.properties) bytes += p.bytes;
      const std::uint64_t all = MultiplySaturated(e.count, bytes);
      if (all > static_cast<std::uint64_t>(end - at)) return {};
      at += all;
      continue;
    }
    for (std::uint64_t item = 0; item < e.count; ++item) {
      for (const PlyProperty& p : e.properties) {
        if (ascii) {
          const std::string_view count = token();
          if (count.empty()) return {};
          if (!p.list) continue;
          std::uint64_t values = 0;
          if (std::from_chars(count.data(), count.data() + count.size(), values).ptr != count.data() + count.size())
            return {};  // not a count: the library says what is wrong
          if (values > static_cast<std::uint64_t>(end - at) / 2 + 1) return refuse(e, item, p, values);
          for (std::uint64_t v = 0; v < values; ++v)
            if (token().empty()) return {};
          continue;
        }
        if (!p.list) {
          if (static_cast<std::uint64_t>(end - at) < p.bytes) return {};
          at += p.bytes;
          continue;
        }
        if (static_cast<std::uint64_t>(end - at) < p.countBytes) return {};
        std::uint64_t values = 0;
        for (unsigned b = 0; b < p.countBytes; ++b) {
          const unsigned shift = 8 * (bigEndian ? p.countBytes - 1 - b : b);
          values |= std::uint64_t{static_cast<unsigned char>(at[b])} << shift;
        }
        at += p.countBytes;
        const std::uint64_t bytes = MultiplySaturated(values, p.bytes);
        if (bytes > static_cast<std::uint64_t>(end - at)) return refuse(e, item, p, values);
        at += bytes;
      }
    }
  }
  return {};
}

// The elements whose counts and index lists the library reads into one
// mesh part (or the weights of a skin).
bool IsPrimitive(std::string_view name) {
  static constexpr std::string_view kNames[] = {"triangles", "lines",    "polylist", "polygons",
                                                "linestrips", "tristrips", "trifans",  "vertex_weights"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// One pass over the document's bytes, as the library's XML parser sees
// them: elements, their attributes and their text (comments, processing
// instructions and the document type skipped, CDATA taken as text).
class ColladaScan {
 public:
  ColladaScan(std::string_view text, std::uint64_t fileSize) : s_(text), fileSize_(fileSize) {}

  std::string Run() {
    std::size_t i = 0;
    while (i < s_.size() && problem_.empty()) {
      const std::size_t lt = std::min(s_.find('<', i), s_.size());
      Text(i, lt);
      if (lt == s_.size()) break;
      i = Markup(lt);
    }
    return problem_;
  }

 private:
  enum class List { None, Indices, CornerCounts };
  struct Element {
    std::string_view name;
    std::size_t at;               // where its tag starts
    std::uint64_t count = 0;      // its count attribute
    // For a primitive: the highest input offset plus one, and the sum of
    // what its <vcount> holds.
    std::uint64_t offsets = 1, corners = 0;
  };

  // The most values the file's bytes can hold: each takes a character and
  // a separator (the last one may lack its separator).
  std::uint64_t MostValues() const { return fileSize_ / 2 + 1; }

  std::uint64_t Line(std::size_t at) const {
    return 1 + static_cast<std::uint64_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  }

  Element* Primitive() {
    for (std::size_t k = stack_.size(); k-- > 0;)
      if (IsPrimitive(stack_[k].name)) return &stack_[k];
    return nullptr;
  }

  // The text from `from` to `to`, taken by the list the open element is.
  void Text(std::size_t from, std::size_t to, bool references = true) {
    if (list_ == List::None || stack_.empty()) return;
    const std::string_view text = s_.substr(from, to - from);
    // Character references (and the five entities XML defines) stand for
    // their characters, as the parser reads them; any other "&" stays.
    if (references && text.find('&') != std::string_view::npos) {
      Tokens(DecodeReferences(text));
    } else {
      Tokens(text);
    }
  }

  static std::string DecodeReferences(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '&') {
        out += text[i];
        continue;
      }
      const std::string_view rest = text.substr(i);
      const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                      [&](const auto& entity) { return rest.starts_with(entity.first); });
      if (named != std::end(kNamed)) {
        out += named->second;
        i += named->first.size() - 1;
        continue;
      }
      const std::size_t semicolon = rest.find(';');
      unsigned code = 0;
      const bool hex = rest.starts_with("&#x");
      const char* first = rest.data() + (hex ? 3 : 2);
      if (rest.starts_with("&#") && semicolon != std::string_view::npos &&
          std::from_chars(first, rest.data() + semicolon, code, hex ? 16 : 10).ptr == rest.data() + semicolon &&
          code < 0x80) {
        out += static_cast<char>(code);
        i += semicolon;
        continue;
      }
      out += '&';
    }
    return out;
  }

  void Tokens(std::string_view text) {
    const Element& element = stack_.back();
    Element* primitive = Primitive();
    for (std::size_t i = 0; i < text.size() && problem_.empty();) {
      while (i < text.size() && IsXmlSpace(text[i])) ++i;
      if (i == text.size()) break;
      std::size_t end = i;
      while (end < text.size() && !IsXmlSpace(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      i = end;
      std::string_view digits = token;
      const bool negative = digits.front() == '-';
      if (list_ == List::Indices && (negative || digits.front() == '+')) digits.remove_prefix(1);
      const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      });
      // The library reads an index of <p> or <h> as an unsigned 32-bit
      // number: a negative one, or one past that, would stand for another
      // corner (a face then lost or moved without a word). Only a skin's
      // <v> has a -1 (the bind shape).
      if (whole && list_ == List::Indices && element.name != "v" &&
          (negative || CountValue(digits) > std::numeric_limits<std::uint32_t>::max())) {
        problem_ = Tr("the index list <%s> on line %s holds \"%s\", which is no index (a whole number from 0 to "
                      "4294967295)",
                      element.name, Line(element.at), Quoted(token));
        return;
      }
      if (!whole) {
        problem_ = list_ == List::Indices
                       ? Tr("the index list <%s> on line %s holds \"%s\", which is not a whole number",
                            element.name, Line(element.at), Quoted(token))
                       : Tr("the <vcount> on line %s holds \"%s\", which is not a whole number of 0 or more",
                            Line(element.at), Quoted(token));
        return;
      }
      if (list_ == List::CornerCounts)
        primitive->corners = std::min<std::uint64_t>(primitive->corners + CountValue(digits),
                                                     std::numeric_limits<std::uint64_t>::max() / 2);
    }
  }

  // Reads the markup at `at` ('<'); returns where the text after it starts.
  std::size_t Markup(std::size_t at) {
    const std::string_view rest = s_.substr(at);
    const auto skipTo = [&](std::string_view end, std::size_t from) {
      const std::size_t e = s_.find(end, from);
      return e == std::string_view::npos ? s_.size() : e + end.size();
    };
    if (rest.starts_with("<!--")) return skipTo("-->", at + 4);
    if (rest.starts_with("<?")) return skipTo("?>", at + 2);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = std::min(s_.find("]]>", at + 9), s_.size());
      Text(at + 9, end, false);
      return end == s_.size() ? end : end + 3;
    }
    if (rest.starts_with("<!")) return Declaration(at);
    const bool closing = rest.starts_with("</");
    std::size_t i = at + (closing ? 2 : 1);
    const std::size_t nameStart = i;
    while (i < s_.size() && !IsXmlSpace(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    std::string_view name = s_.substr(nameStart, i - nameStart);
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (closing) {
      End(name);
      return skipTo(">", i);
    }
    Element element{name, at};
    std::uint64_t stride = 1;
    bool empty = false;
    // The attributes, up to the tag's end.
    while (i < s_.size()) {
      while (i < s_.size() && IsXmlSpace(s_[i])) ++i;
      if (i >= s_.size()) return s_.size();
      if (s_[i] == '>') break;
      if (s_[i] == '/') {
        empty = true;
        ++i;
        continue;
      }
      const std::size_t keyStart = i;
      while (i < s_.size() && !IsXmlSpace(s_[i]) && s_[i] != '=' && s_[i] != '>' && s_[i] != '/') ++i;
      const std::string_view key = s_.substr(keyStart, i - keyStart);
      while (i < s_.size() && IsXmlSpace(s_[i])) ++i;
      if (i >= s_.size() || s_[i] != '=') continue;
      ++i;
      while (i < s_.size() && IsXmlSpace(s_[i])) ++i;
      if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) continue;
      const std::size_t close = s_.find(s_[i], i + 1);
      if (close == std::string_view::npos) return s_.size();
      const std::string_view value = s_.substr(i + 1, close - i - 1);
      i = close + 1;
      if (key == "count") element.count = CountValue(value);
      if (key == "stride") stride = std::max<std::uint64_t>(1, CountValue(value));
      if (key == "offset" && name == "input" && !stack_.empty() && IsPrimitive(stack_.back().name))
        stack_.back().offsets = std::max(stack_.back().offsets, std::min<std::uint64_t>(CountValue(value), 1u << 30) + 1);
    }
    if (i >= s_.size()) return s_.size();
    Start(element, stride);
    if (empty) End(name);
    return i + 1;
  }

  // A document type declaration (with its internal subset) or another
  // declaration: skipped, but entities declared there are refused.
  std::size_t Declaration(std::size_t at) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = at + 2; i < s_.size(); ++i) {
      const char c = s_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '<' && s_.substr(i).starts_with("<!ENTITY")) {
        problem_ = Tr("the document declares entities of its own (line %s), which COLLADA documents do not use",
                      Line(i));
        return s_.size();
      } else if (c == '>' && depth <= 0) {
        return i + 1;
      }
    }
    return s_.size();
  }

  void Start(Element element, std::uint64_t stride) {
    const std::string_view parent = stack_.empty() ? std::string_view() : stack_.back().name;
    const bool inPrimitive = IsPrimitive(parent) ||
                             (parent == "ph" && stack_.size() > 1 && IsPrimitive(stack_[stack_.size() - 2].name));
    list_ = List::None;
    if ((element.name == "p" || element.name == "h") && inPrimitive) list_ = List::Indices;
    if (element.name == "v" && parent == "vertex_weights") list_ = List::Indices;
    if (element.name == "vcount" && IsPrimitive(parent)) list_ = List::CornerCounts;
    // An array's count is the number of its values; an accessor's, that of
    // its items of `stride` values.
    const std::uint64_t values = element.name.ends_with("_array") ? element.count
                                 : element.name == "accessor"     ? Times(element.count, stride)
                                                                  : 0;
    if (values > MostValues())
      problem_ = Tr("<%s> on line %s declares %s values, more than the file's %s bytes can hold", element.name,
                    Line(element.at), values, fileSize_);
    stack_.push_back(element);
  }

  void End(std::string_view name) {
    list_ = List::None;
    // A tag that closes none of the open elements is left to the library.
    std::size_t k = stack_.size();
    while (k > 0 && stack_[k - 1].name != name) --k;
    if (k == 0) return;
    const Element element = stack_[k - 1];
    stack_.resize(k - 1);
    if (problem_.empty() && IsPrimitive(element.name)) Check(element);
  }

  // The indices a primitive's counts call for, for which the library
  // allocates before it reads them: each input offset takes an index of
  // every corner.
  void Check(const Element& e) {
    // A <polylist>'s count, too, is allocated for: each polygon takes one
    // value of its <vcount> at least.
    const std::uint64_t corners = e.name == "polylist" || e.name == "vertex_weights" ? std::max(e.corners, e.count)
                                  : e.name == "triangles"                           ? Times(e.count, 3)
                                  : e.name == "lines"                               ? Times(e.count, 2)
                                                                                    : e.count;  // one at least
    const std::uint64_t needed = Times(corners, e.offsets);
    if (needed > MostValues())
      problem_ = Tr("<%s> on line %s declares %s indices (by its count, <vcount> and input offsets), more than "
                    "the file's %s bytes can hold",
                    e.name, Line(e.at), needed, fileSize_);
  }

  std::string_view s_;
  std::uint64_t fileSize_;
  std::vector<Element> stack_;
  List list_ = List::None;
  std::string problem_;
};

}  // namespace

bool LooksLikeCollada(const std::string& path) {
  std::string head = Head(path, 4096);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.find("<collada") != std::string::npos;
}

std::string ColladaCountProblem(const std::string& path, std::uint64_t fileSize) {
  const Mapped file(path, fileSize);
  if (!file.data) return {};
  return ColladaScan(std::string_view(file.data, file.size), fileSize).Run();
}

std::string ZaeCountProblem(const std::string& path, std::uint64_t mostBytes) {
  const std::unique_ptr<void, int (*)(unzFile)> archive(unzOpen64(path.c_str()), unzClose);
  if (!archive) return {};
  const auto tooLarge = [&](const char* name, std::uint64_t bytes) {
    return Tr("%s: unpacks to %s bytes or more, more than the %s bytes the import reads of one document (a "
              "quarter of its memory limit, at most 4 GiB)",
              name, bytes, mostBytes);
  };
  for (int at = unzGoToFirstFile(archive.get()); at == UNZ_OK; at = unzGoToNextFile(archive.get())) {
    unz_file_info64 info{};
    char name[1024] = {};
    if (unzGetCurrentFileInfo64(archive.get(), &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.ends_with(".dae")) continue;
    // A document the library would unpack whole into memory, and then parse,
    // past what the import may take: refused by the size the archive
    // declares, and, as that may lie, once that much has been unpacked.
    // (0xFFFFFFFF is also what the archive reader leaves for a size given
    // in 64 bits that it did not read: at least that many.)
    if (info.uncompressed_size > mostBytes || info.uncompressed_size == 0xFFFFFFFFu)
      return tooLarge(name, info.uncompressed_size);
    if (unzOpenCurrentFile(archive.get()) != UNZ_OK) continue;
    std::string document;
    std::vector<char> chunk(std::size_t{1} << 16);
    int got = 0;
    while ((got = unzReadCurrentFile(archive.get(), chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
      if (document.size() + static_cast<std::size_t>(got) > mostBytes) {
        unzCloseCurrentFile(archive.get());
        return tooLarge(name, document.size() + static_cast<std::size_t>(got));
      }
      document.append(chunk.data(), static_cast<std::size_t>(got));
    }
    unzCloseCurrentFile(archive.get());
    if (std::string problem = ColladaScan(document, document.size()).Run(); !problem.empty())
      return Tr("%s: %s", name, problem);
  }
  return {};
}

}  // namespace tessary
