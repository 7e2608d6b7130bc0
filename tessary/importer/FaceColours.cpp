/*
 * Turns the per-face colour record into colour materials. A first pass numbers each distinct pair
 * of material and exact colour in a KeyTable, rewrites each record entry as that number plus 1 (0
 * when uncoloured), and counts the faces of each pair. When there are more pairs than
 * kMaxColourMaterials, a binary search over grid sizes picks a coarser grid. A second pass groups
 * the pairs by grid cell, summing channels weighted by face count. Each group becomes a new
 * material appended to the model, and every coloured face points both its sides at it.
 */
#include "FaceColours.h"

#include "tessary/text/Translate.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <unordered_set>

namespace tessary {

namespace {

// Keys (never 0) to small numbers, in an open-addressing table that grows.
class KeyTable {
 public:
  // The table starts with 64 slots; Reset returns it to that state, so one table serves every
  // pass.
  KeyTable() { Reset(); }
  void Reset() {
    keys_.assign(64, 0);
    values_.assign(64, 0);
    size_ = 0;
  }
  std::size_t Size() const { return size_; }
  // The value of the key, inserted as `value` when it is new.
  std::uint32_t Find(std::uint64_t key, std::uint32_t value, bool& inserted) {
    // The table doubles before an insert that would take it past half full. Its size stays a power
    // of two for the mask, and a probe always finds an empty slot.
    if ((size_ + 1) * 2 > keys_.size()) Grow();
    std::size_t slot = Slot(key);
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (keys_.size() - 1);
    // `value` is stored only for a new key; an existing key returns the value it already holds.
    inserted = keys_[slot] == 0;
    if (inserted) {
      keys_[slot] = key;
      values_[slot] = value;
      ++size_;
    }
    return values_[slot];
  }

 private:
  std::size_t Slot(std::uint64_t key) const {
    // Multiplying and folding the high bits in makes the masked low bits depend on the whole key.
    std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (keys_.size() - 1);
  }
  void Grow() {
    std::vector<std::uint64_t> keys(keys_.size() * 2, 0);
    std::vector<std::uint32_t> values(keys.size(), 0);
    keys.swap(keys_);
    values.swap(values_);
    // Every entry is reinserted, because its slot depends on the table size. Keys are already
    // unique, so the probe looks only for an empty slot.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == 0) continue;
      std::size_t slot = Slot(keys[k]);
      while (keys_[slot] != 0) slot = (slot + 1) & (keys_.size() - 1);
      keys_[slot] = keys[k];
      values_[slot] = values[k];
    }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t size_ = 0;
};

// The face's material and the cell of its colour on a grid of `levels`
// equal steps per channel (256: the colour itself).
std::uint64_t Key(Index material, std::uint32_t colour, unsigned levels) {
  // Maps a channel of 0 to 255 onto cells 0 to levels-1. For example, with 4 levels a channel of
  // 200 gives 200*4/256 = 3; 256 levels leave the channel as it is, and 1 level gives 0.
  const auto cell = [&](unsigned shift) { return ((colour >> shift) & 0xFFu) * levels / 256; };
  // Adding 1 to the material keeps material 0 with black from producing the empty key 0.
  return ((std::uint64_t{material} + 1) << 24) | cell(16) << 16 | cell(8) << 8 | cell(0);
}

std::string Hex(TSColor c) {
  char text[8];
  // Six lowercase hex digits, for example {255,128,0} gives "ff8000"; eight bytes hold these and
  // the NUL.
  std::snprintf(text, sizeof text, "%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

}  // namespace

void ApplyFaceColours(Model& model, FaceColourRecord& record, std::vector<std::string>& notes) {
  // Only faces present in both the record and the model are handled.
  const std::size_t faces = std::min(record.colour.size(), model.faces.size());
  KeyTable table;
  bool inserted = false;
  // The colours as they are, each with its material and its faces; each
  // face's colour gives way to the number of its colour, plus 1.
  struct Distinct {
    Index base;
    std::uint32_t colour;
    std::uint64_t faces = 0;
    std::uint32_t group = 0;
  };
  std::vector<Distinct> distinct;
  std::uint64_t lastKey = 0;
  std::uint32_t last = 0;
  for (std::size_t f = 0; f < faces; ++f) {
    std::uint32_t& c = record.colour[f];
    if ((c & FaceColourRecord::kColoured) == 0) {
      // Zeroing uncoloured entries lets the final loop skip them.
      c = 0;
      continue;
    }
    const Index base = model.faces[f].frontMaterial;
    const std::uint64_t key = Key(base, c, 256);
    // Neighbouring faces often share their colour (the two triangles of a
    // quad with a colour of its own).
    if (key != lastKey) {
      lastKey = key;
      last = table.Find(key, static_cast<std::uint32_t>(distinct.size()), inserted);
      // The mask drops the kColoured flag and keeps red, green and blue.
      if (inserted) distinct.push_back(Distinct{base, c & 0xFFFFFFu});
    }
    ++distinct[last].faces;
    // The entry becomes the distinct index plus 1, so the first distinct colour is stored as 1.
    c = last + 1;
  }
  // The cells the colours take on a grid of `levels` steps, counted up to
  // just past the most allowed.
  const auto cells = [&](unsigned levels) {
    table.Reset();
    for (const Distinct& d : distinct) {
      table.Find(Key(d.base, d.colour, levels), 0, inserted);
      // Counting stops once past the limit, because only whether the grid fits matters.
      if (table.Size() > kMaxColourMaterials) break;
    }
    return table.Size();
  };
  // When too many, the finest grid that leaves few enough (one step gives
  // each material of the file one colour).
  unsigned levels = 256;
  if (distinct.size() > kMaxColourMaterials) {
    // fits holds a level that fitted (or 1) and tooFine one that did not, starting at 256 since
    // the exact colours are too many. The gap halves until the two are adjacent: for example, 128
    // is tried first, then 64 or 192.
    unsigned fits = 1, tooFine = 256;
    while (tooFine - fits > 1) {
      const unsigned middle = (fits + tooFine) / 2;
      (cells(middle) <= kMaxColourMaterials ? fits : tooFine) = middle;
    }
    levels = fits;
  }
  // Each group of colours: its material and the sums of its faces' channels.
  struct Group {
    Index base;
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t faces = 0;
    Index material = kNone;
  };
  std::vector<Group> groups;
  table.Reset();
  for (Distinct& d : distinct) {
    // Distinct colours falling in the same cell with the same material share a group.
    d.group = table.Find(Key(d.base, d.colour, levels), static_cast<std::uint32_t>(groups.size()), inserted);
    if (inserted) groups.push_back(Group{d.base});
    Group& group = groups[d.group];
    // Sums are weighted by face count, so the mean is taken over faces rather than over distinct
    // colours.
    group.sum[0] += ((d.colour >> 16) & 0xFF) * d.faces;
    group.sum[1] += ((d.colour >> 8) & 0xFF) * d.faces;
    group.sum[2] += (d.colour & 0xFF) * d.faces;
    group.faces += d.faces;
  }
  // Seeding the set with existing names keeps new names from clashing with them.
  std::unordered_set<std::string> names;
  for (const Material& m : model.materials) names.insert(m.name);
  for (Group& group : groups) {
    Material out;
    // Copying the face's own material keeps its other properties; only colour, type and texture
    // are replaced.
    if (group.base != kNone) out = model.materials[group.base];
    const auto mean = [&](int c) {
      // A rounded mean: a sum of 301 over 2 faces gives (301+1)/2 = 151. Every group has at least
      // one face.
      return static_cast<unsigned char>((group.sum[c] + group.faces / 2) / group.faces);
    };
    out.color = TSColor{mean(0), mean(1), mean(2), 255};
    out.type = TSMaterialType_Colored;
    out.texture = kNone;
    const std::string wanted = (group.base != kNone ? model.materials[group.base].name : std::string("Colour")) +
                               " " + Hex(out.color);
    out.name = wanted;
    // Repeated names get a number, for example "Colour ff8000 2", then " 3".
    for (int k = 2; !names.insert(out.name).second; ++k) out.name = wanted + " " + std::to_string(k);
    // New materials are appended, so existing material indices stay valid.
    group.material = static_cast<Index>(model.materials.size());
    model.materials.push_back(std::move(out));
  }
  // The largest channel difference between any exact colour and its group's colour; it is 0 when
  // nothing was merged.
  int deviation = 0;
  for (const Distinct& d : distinct) {
    const TSColor& shown = model.materials[groups[d.group].material].color;
    deviation = std::max({deviation, std::abs(int((d.colour >> 16) & 0xFF) - shown.red),
                          std::abs(int((d.colour >> 8) & 0xFF) - shown.green), std::abs(int(d.colour & 0xFF) - shown.blue)});
  }
  for (std::size_t f = 0; f < faces; ++f) {
    if (record.colour[f] == 0) continue;
    Face& face = model.faces[f];
    // record.colour[f] - 1 is the face's distinct index, which leads to its group's material.
    face.frontMaterial = face.backMaterial = groups[distinct[record.colour[f] - 1].group].material;
  }

  if (!groups.empty()) {
    const std::string what = record.fromVertices == 0 ? _("face colours kept")
                             : record.averaged > 0   ? _("vertex colours averaged per face")
                                                     : _("vertex colours kept, one per face");
    // A grid of 256 levels means no colours were merged.
    if (levels == 256)
      notes.push_back(TrN("%s: %s colour, one material", "%s: %s colours, one material each", distinct.size(),
                          what, distinct.size()));
    else
      notes.push_back(TrN("%s: %s colour, more than the %s materials allowed for them; merged into %s "
                          "materials, each channel within %s of 255 of the face's own colour",
                          "%s: %s colours, more than the %s materials allowed for them; merged into %s "
                          "materials, each channel within %s of 255 of the face's own colour",
                          distinct.size(), what, distinct.size(), kMaxColourMaterials, groups.size(), deviation));
  }
  if (record.textured > 0)
    notes.push_back(TrN("the colour of %s textured face was left out: it keeps its texture",
                        "the colours of %s textured faces were left out: they keep their texture", record.textured,
                        record.textured));
  if (record.translucent > 0)
    notes.push_back(TrN("the alpha (transparency) of %s face's colour was left out: the face is opaque "
                        "unless its material says otherwise",
                        "the alpha (transparency) of %s faces' colours was left out: the faces are opaque "
                        "unless their material says otherwise",
                        record.translucent, record.translucent));
}

}  // namespace tessary
