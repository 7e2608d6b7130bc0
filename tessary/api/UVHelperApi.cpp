// The UV helper calls: texture coordinates for the points of a face side,
// from the coordinates stored with the face or a planar projection scaled by
// the texture in use. No exception leaves these functions.
#include "Handles.h"
#include "HelperObjects.h"
#include "TessaryAPI.h"
#include "TestPoint.h"

#include <memory>
#include <optional>
#include <vector>

using namespace tessary;

namespace tessary {

UVHelperObject* AsUVHelper(TSUVHelperRef ref) {
  // Model references carry a kind in their low bits; heap objects do not.
  if (!ref || (reinterpret_cast<std::uintptr_t>(ref) & 7u) != 0) return nullptr;
  auto* h = reinterpret_cast<UVHelperObject*>(ref);
  return h->magic == UVHelperObject::kMagic ? h : nullptr;
}

}  // namespace tessary

namespace {

// Helpers are made and released once per face; released ones wait in a
// short list of this thread for the next face instead of going back to the
// heap. A helper in the list has magic 0, so its old reference is refused
// until the object is handed out again.
class HelperFreeList {
 public:
  ~HelperFreeList() {
    for (std::size_t i = 0; i < count_; ++i) delete free_[i];
    count_ = 0;
    closed_ = true;  // helpers released later on this thread go to the heap
  }
  UVHelperObject* Take() { return count_ == 0 ? new UVHelperObject : free_[--count_]; }
  void GiveBack(UVHelperObject* h) {
    h->magic = 0;
    if (closed_ || count_ == kKept) {
      delete h;
      return;
    }
    // The side mappings are emptied now: a stored mapping holds memory.
    h->front.reset();
    h->back.reset();
    h->model = nullptr;
    h->face = kNone;
    free_[count_++] = h;
  }

 private:
  static constexpr std::size_t kKept = 16;
  UVHelperObject* free_[kKept];
  std::size_t count_ = 0;
  bool closed_ = false;
};

thread_local HelperFreeList freeHelpers;

// A helper not yet handed out (magic 0): taken from this thread's list.
UVHelperObject* TakeHelper() {
  UVHelperObject* h = freeHelpers.Take();
  h->magic = 0;
  return h;
}

void GiveBackHelper(UVHelperObject* h) { freeHelpers.GiveBack(h); }

// Gives a helper back unless released to the caller.
struct HelperHandle {
  explicit HelperHandle(UVHelperObject* h) : helper(h) {}
  ~HelperHandle() {
    if (helper) GiveBackHelper(helper);
  }
  HelperHandle(const HelperHandle&) = delete;
  HelperHandle& operator=(const HelperHandle&) = delete;
  UVHelperObject* operator->() const { return helper; }
  UVHelperObject* release() {
    UVHelperObject* h = helper;
    helper = nullptr;
    return h;
  }
  UVHelperObject* helper;
};

uv::Vec3 ToUV(const Vec3& v) { return {v.x, v.y, v.z}; }

// The face's stored coordinates for one side, as a mapping; none when that
// side has no stored coordinates.
std::optional<uv::CFaceUVMapping> StoredMapping(const Model& m, Index face, bool front,
                                                const uv::Vec3& normal, double width,
                                                double height) {
  const FaceLook& look = m.FaceLookOf(face);
  const Index first = front ? look.frontUVQ : look.backUVQ;
  if (first == kNone) return std::nullopt;
  const Index corners = m.CornerCount(face);
  const Index corner0 = m.FirstCorner(face);
  thread_local std::vector<uv::Vec3> points;
  thread_local std::vector<uv::UVQ> coords;
  points.clear();
  coords.clear();
  for (Index k = 0; k < corners; ++k) {
    points.push_back(ToUV(m.CornerPosition(corner0 + k)));
    if (look.flatUV) {
      const FlatUV& c = m.flatUVs[first + k];
      coords.push_back({c.u, c.v, 1.0});
    } else {
      const TSUVQ& c = m.uvqs[first + k];
      coords.push_back({c.u, c.v, c.q});
    }
  }
  return uv::CFaceUVMapping::Stored(points, coords, normal, width, height);
}

// The mapping of one side. textureId 0 means the side's own material.
TSResult SideMapping(const Model& m, Index face, bool front, TextureWriterObject* writer,
                     std::int32_t textureId, std::optional<uv::CFaceUVMapping>& out) {
  const Face& f = m.faces[face];
  const Vec3 n = m.FaceNormal(face);
  const uv::Vec3 normal = front ? ToUV(n) : uv::Vec3{-n.x, -n.y, -n.z};
  const Index own = front ? f.frontMaterial : f.backMaterial;
  const Index other = front ? f.backMaterial : f.frontMaterial;

  auto ownSize = [&](double& w, double& h) {
    w = h = 1.0;
    if (own == kNone || own >= m.materials.size()) return;
    const Material& mat = m.materials[own];
    if (mat.type == TSMaterialType_Colored || mat.texture >= m.textures.size()) return;
    w = m.textures[mat.texture].width;
    h = m.textures[mat.texture].height;
  };

  double w = 1.0, h = 1.0;
  if (textureId == 0) {
    ownSize(w, h);
    out = StoredMapping(m, face, front, normal, w, h);
    if (!out) out = uv::CFaceUVMapping::Planar(normal, w, h);
    return TS_OK;
  }
  const TextureEntry* entry = writer ? writer->Entry(textureId) : nullptr;
  if (!entry) return TS_ERROR_INVALID_ARGUMENT;
  if (writer->IdForMaterial(m, own, false) == textureId) {
    ownSize(w, h);
    out = StoredMapping(m, face, front, normal, w, h);
    if (!out) out = uv::CFaceUVMapping::Planar(normal, w, h);
  } else if (writer->IdForMaterial(m, other, false) == textureId) {
    // The other side's texture shows through on this side (a transparent
    // material used for both): its coordinates apply.
    out = StoredMapping(m, face, !front, normal, entry->width, entry->height);
  }
  if (!out) out = uv::CFaceUVMapping::Planar(normal, entry->width, entry->height);
  return TS_OK;
}

TSResult MakeHelper(TSFaceRef face, bool front, bool back, TSTextureWriterRef writer,
                    std::int32_t textureId, TSUVHelperRef* uvHelper) {
  if (!face) return TS_ERROR_NULL_INPUT;
  if (!uvHelper) return TS_ERROR_NULL_OUTPUT;
  const Model* m = nullptr;
  Index index = 0;
  if (!ResolveFace(face, m, index)) return TS_ERROR_INVALID_ARGUMENT;
  TextureWriterObject* w = AsTextureWriter(writer);
  if (writer && !w) return TS_ERROR_INVALID_ARGUMENT;
  if (textureId < 0 || (textureId > 0 && !w)) return TS_ERROR_INVALID_ARGUMENT;
  try {
    HelperHandle helper(TakeHelper());
    helper->model = m;
    helper->face = index;
    if (front) {
      if (TSResult r = SideMapping(*m, index, true, w, textureId, helper->front)) return r;
    }
    if (back) {
      if (TSResult r = SideMapping(*m, index, false, w, textureId, helper->back)) return r;
    }
    helper->magic = UVHelperObject::kMagic;
    *uvHelper = reinterpret_cast<TSUVHelperRef>(helper.release());
    return TS_OK;
  } catch (...) {
    return TS_ERROR_INTERNAL;
  }
}

TSResult GetUVQ(TSUVHelperRef uvHelper, bool front, const TSPoint3D* point, TSUVQ* uvq) {
  if (!uvHelper || !point) return TS_ERROR_NULL_INPUT;
  if (!uvq) return TS_ERROR_NULL_OUTPUT;
  const UVHelperObject* h = AsUVHelper(uvHelper);
  if (!h) return TS_ERROR_INVALID_ARGUMENT;
  const std::optional<uv::CFaceUVMapping>& side = front ? h->front : h->back;
  if (!side) return TS_ERROR_NOT_SUPPORTED;
  const uv::UVQ c = side->Evaluate({point->x, point->y, point->z});
  *uvq = {c.u, c.v, c.q};
  return TS_OK;
}

}  // namespace

TSResult TSFaceGetUVHelper(TSFaceRef face, bool front, bool back, TSTextureWriterRef textureWriter,
                           TSUVHelperRef* uvHelper) {
  TS_TEST_POINT(TSFaceGetUVHelper, face, front, back, textureWriter, uvHelper);
  return MakeHelper(face, front, back, textureWriter, 0, uvHelper);
}

TSResult TSFaceGetUVHelperWithTextureHandle(TSFaceRef face, bool front, bool back,
                                            TSTextureWriterRef textureWriter, int32_t textureId,
                                            TSUVHelperRef* uvHelper) {
  TS_TEST_POINT(TSFaceGetUVHelperWithTextureHandle, face, front, back, textureWriter, textureId, uvHelper);
  return MakeHelper(face, front, back, textureWriter, textureId, uvHelper);
}

TSResult TSUVHelperGetFrontUVQ(TSUVHelperRef uvHelper, const TSPoint3D* point, TSUVQ* uvq) {
  TS_TEST_POINT(TSUVHelperGetFrontUVQ, uvHelper, point, uvq);
  return GetUVQ(uvHelper, true, point, uvq);
}

TSResult TSUVHelperGetBackUVQ(TSUVHelperRef uvHelper, const TSPoint3D* point, TSUVQ* uvq) {
  TS_TEST_POINT(TSUVHelperGetBackUVQ, uvHelper, point, uvq);
  return GetUVQ(uvHelper, false, point, uvq);
}

TSResult TSUVHelperRelease(TSUVHelperRef* uvHelper) {
  TS_TEST_POINT(TSUVHelperRelease, uvHelper);
  if (!uvHelper) return TS_ERROR_NULL_OUTPUT;
  if (!*uvHelper) return TS_ERROR_NULL_INPUT;
  UVHelperObject* h = AsUVHelper(*uvHelper);
  if (!h) return TS_ERROR_INVALID_ARGUMENT;
  GiveBackHelper(h);
  *uvHelper = nullptr;
  return TS_OK;
}
