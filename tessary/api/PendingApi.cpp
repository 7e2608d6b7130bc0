// Placeholders for the mesh helper, UV helper and texture writer calls.
// They are weak definitions: the real implementations, linked into the same
// library, replace them. Until then each call fails with
// TS_ERROR_NOT_SUPPORTED.
#include "TessaryAPI.h"

// Bundles the linkage, weak attribute and return type that every placeholder below shares. extern
// "C" keeps the symbol names unmangled, so a strong definition elsewhere that matches the header's
// C declarations resolves to the same symbol and overrides this one at link time instead of
// clashing.
#define TS_PENDING extern "C" __attribute__((weak)) TSResult

// Parameters stay unnamed because none is read. The out pointer is never written, so a caller must
// check the result before using whatever it passed in.
TS_PENDING TSFaceGetUVHelper(TSFaceRef, bool, bool, TSTextureWriterRef, TSUVHelperRef*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSFaceGetUVHelperWithTextureHandle(TSFaceRef, bool, bool, TSTextureWriterRef, int32_t,
                                              TSUVHelperRef*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSMeshHelperCreateWithUVHelper(TSMeshHelperRef*, TSFaceRef, TSUVHelperRef) {
  return TS_ERROR_NOT_SUPPORTED;
}
// Release calls also fail, and they leave the referenced handle as it was.
TS_PENDING TSMeshHelperRelease(TSMeshHelperRef*) { return TS_ERROR_NOT_SUPPORTED; }
TS_PENDING TSMeshHelperGetNumTriangles(TSMeshHelperRef, size_t*) { return TS_ERROR_NOT_SUPPORTED; }
TS_PENDING TSMeshHelperGetNumVertices(TSMeshHelperRef, size_t*) { return TS_ERROR_NOT_SUPPORTED; }
TS_PENDING TSMeshHelperGetVertices(TSMeshHelperRef, size_t, TSPoint3D[], size_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSMeshHelperGetVertexIndices(TSMeshHelperRef, size_t, size_t[], size_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSMeshHelperGetFrontSTQCoords(TSMeshHelperRef, size_t, TSPoint3D[], size_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSMeshHelperGetBackSTQCoords(TSMeshHelperRef, size_t, TSPoint3D[], size_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
// No UVQ is computed: the point is not read and the output keeps its prior contents.
TS_PENDING TSUVHelperGetFrontUVQ(TSUVHelperRef, const TSPoint3D*, TSUVQ*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSUVHelperGetBackUVQ(TSUVHelperRef, const TSPoint3D*, TSUVQ*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSUVHelperRelease(TSUVHelperRef*) { return TS_ERROR_NOT_SUPPORTED; }
// No writer is created, and the out ref keeps the caller's value.
TS_PENDING TSTextureWriterCreate(TSTextureWriterRef*) { return TS_ERROR_NOT_SUPPORTED; }
TS_PENDING TSTextureWriterRelease(TSTextureWriterRef*) { return TS_ERROR_NOT_SUPPORTED; }
TS_PENDING TSTextureWriterLoadEntity(TSTextureWriterRef, TSEntityRef, int32_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSTextureWriterLoadFace(TSTextureWriterRef, TSFaceRef, int32_t*, int32_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSTextureWriterGetTextureIdForEntity(TSTextureWriterRef, TSEntityRef, int32_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
TS_PENDING TSTextureWriterGetTextureIdForFace(TSTextureWriterRef, TSFaceRef, bool, int32_t*) {
  return TS_ERROR_NOT_SUPPORTED;
}
// Nothing is written to the given path; the caller sees only the error code.
TS_PENDING TSTextureWriterWriteTexture(TSTextureWriterRef, int32_t, const char*, bool) {
  return TS_ERROR_NOT_SUPPORTED;
}
