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
  KeyTable() { Reset(); }
  void Reset() {
    keys_.assign(64, 0);
    values_.assign(64, 0);
    size_ = 0;
  }
  std::size_t Size() const { return size_; }
  // The value of the key, inserted as `value` when it is new.
  std::uint32_t Find(std::uint64_t key, std::uint32_t value, bool& inserted) {
    if ((size_ + 1) * 2 > keys_.size()) Grow();
    std::size_t slot = Slot(key);
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (keys_.size() - 1);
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
    std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (keys_.size() - 1);
  }
  void Grow() {
    std::vector<std::uint64_t> keys(keys_.size() * 2, 0);
    std::vector<std::uint32_t> values(keys.size(), 0);
    keys.swap(keys_);
    values.swap(values_);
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
  const auto cell = [&](unsigned shift) { return ((colour >> shift) & 0xFFu) * levels / 256; };
  return ((std::uint64_t{material} + 1) << 24) | cell(16) << 16 | cell(8) << 8 | cell(0);
}

std::string Hex(TSColor c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

}  // namespace

void ApplyFaceColours(Model& model, const FaceColourRecord& record, std::vector<std::string>& notes) {
  const std::size_t faces = std::min(record.colour.size(), model.faces.size());
  const auto coloured = [&](std::size_t f) { return (record.colour[f] & FaceColourRecord::kColoured) != 0; };
  KeyTable table;
  bool inserted = false;
  // The cells the faces' colours take on a grid of `levels` steps, counted
  // up to just past the most allowed.
  const auto cells = [&](unsigned levels) {
    table.Reset();
    for (std::size_t f = 0; f < faces; ++f) {
      if (!coloured(f)) continue;
      table.Find(Key(model.faces[f].frontMaterial, record.colour[f], levels), 0, inserted);
      if (levels < 256 && table.Size() > kMaxColourMaterials) break;
    }
    return table.Size();
  };
  // The colours as they are; when too many, the finest grid that leaves
  // few enough (one step gives each material of the file one colour).
  const std::size_t distinct = cells(256);
  unsigned levels = 256;
  if (distinct > kMaxColourMaterials) {
    unsigned fits = 1, tooFine = 256;
    while (tooFine - fits > 1) {
      const unsigned middle = (fits + tooFine) / 2;
      (cells(middle) <= kMaxColourMaterials ? fits : tooFine) = middle;
    }
    levels = fits;
  }
  // Each group of faces: its material and the sums of its faces' channels.
  struct Group {
    Index base;
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t count = 0;
    Index material = kNone;
  };
  std::vector<Group> groups;
  table.Reset();
  for (std::size_t f = 0; f < faces; ++f) {
    if (!coloured(f)) continue;
    const Index base = model.faces[f].frontMaterial;
    const std::uint32_t g =
        table.Find(Key(base, record.colour[f], levels), static_cast<std::uint32_t>(groups.size()), inserted);
    if (inserted) groups.push_back(Group{base});
    Group& group = groups[g];
    group.sum[0] += (record.colour[f] >> 16) & 0xFF;
    group.sum[1] += (record.colour[f] >> 8) & 0xFF;
    group.sum[2] += record.colour[f] & 0xFF;
    ++group.count;
  }
  std::unordered_set<std::string> names;
  for (const Material& m : model.materials) names.insert(m.name);
  for (Group& group : groups) {
    Material out;
    if (group.base != kNone) out = model.materials[group.base];
    const auto mean = [&](int c) {
      return static_cast<unsigned char>((group.sum[c] + group.count / 2) / group.count);
    };
    out.color = TSColor{mean(0), mean(1), mean(2), 255};
    out.type = TSMaterialType_Colored;
    out.texture = kNone;
    const std::string wanted = (group.base != kNone ? model.materials[group.base].name : std::string("Colour")) +
                               " " + Hex(out.color);
    out.name = wanted;
    for (int k = 2; !names.insert(out.name).second; ++k) out.name = wanted + " " + std::to_string(k);
    group.material = static_cast<Index>(model.materials.size());
    model.materials.push_back(std::move(out));
  }
  int deviation = 0;
  for (std::size_t f = 0; f < faces; ++f) {
    if (!coloured(f)) continue;
    Face& face = model.faces[f];
    const std::uint32_t c = record.colour[f];
    const Index material = groups[table.Find(Key(face.frontMaterial, c, levels), 0, inserted)].material;
    const TSColor& shown = model.materials[material].color;
    deviation = std::max({deviation, std::abs(int((c >> 16) & 0xFF) - shown.red),
                          std::abs(int((c >> 8) & 0xFF) - shown.green), std::abs(int(c & 0xFF) - shown.blue)});
    face.frontMaterial = face.backMaterial = material;
  }

  if (!groups.empty()) {
    const std::string what = record.fromVertices == 0 ? _("face colours kept")
                             : record.averaged > 0   ? _("vertex colours averaged per face")
                                                     : _("vertex colours kept, one per face");
    if (levels == 256)
      notes.push_back(TrN("%s: %s colour, one material", "%s: %s colours, one material each", distinct, what,
                          distinct));
    else
      notes.push_back(TrN("%s: %s colour, more than the %s materials allowed for them; merged into %s "
                          "materials, each channel within %s of 255 of the face's own colour",
                          "%s: %s colours, more than the %s materials allowed for them; merged into %s "
                          "materials, each channel within %s of 255 of the face's own colour",
                          distinct, what, distinct, kMaxColourMaterials, groups.size(), deviation));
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
