/*
 * TessaryAPI.h - the host application's C interface to its models.
 *
 * Conventions that hold for every call below unless its comment says
 * otherwise:
 *  - Every host object is an opaque reference one pointer wide; a null
 *    reference means "none". References handed out by a model stay valid
 *    until the model is released.
 *  - Every operation returns a TSResult: TS_OK (0) on success, one of the
 *    named codes otherwise. On failure the out-values are left untouched, so
 *    a caller may preset its default and ignore the result.
 *  - A null object reference gives TS_ERROR_NULL_INPUT, a null out-pointer
 *    TS_ERROR_NULL_OUTPUT.
 *  - Lists are read in two steps: TSXGetNumY(ref, &n) gives the count, then
 *    TSXGetY(ref, len, items, &count) fills at most len items of the array
 *    and sets count to the number written. len 0 with a null array is valid
 *    and gives count 0. A non-zero len with a null array is
 *    TS_ERROR_NULL_OUTPUT.
 *  - Text is handed out through string objects: create one with
 *    TSStringCreate, pass it to a getter, read it with TSStringGetUTF16Length
 *    and TSStringGetUTF16 (or the UTF-8 pair), free it with TSStringRelease.
 *    Text going in (paths, keys, names) is UTF-8, zero terminated.
 *  - Lengths are model units (inches). Transformations are column-major 4x4
 *    matrices: translation in values[12..14], weight in values[15].
 */
#ifndef TESSARY_API_H
#define TESSARY_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TESSARY_API_BUILD)
#    define TS_API __declspec(dllexport)
#  else
#    define TS_API __declspec(dllimport)
#  endif
#else
#  define TS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---------------------------------------------------------- */

typedef int TSResult;

enum {
  TS_OK = 0,
  /* An object reference argument was null. */
  TS_ERROR_NULL_INPUT = 1,
  /* An out-pointer (or a non-empty output array) was null. */
  TS_ERROR_NULL_OUTPUT = 2,
  /* The object has no value of its own for this query (an edge without its
     own colour, a key the dictionary does not hold). */
  TS_ERROR_NO_VALUE = 3,
  /* An argument is not acceptable (wrong kind of object, bad key, unknown
     id, out-value of another type). */
  TS_ERROR_INVALID_ARGUMENT = 4,
  /* The object does not support this operation in this state. */
  TS_ERROR_NOT_SUPPORTED = 5,
  /* The model file could not be read or is not a valid model. */
  TS_ERROR_LOAD_FAILED = 6,
  /* A file could not be written. */
  TS_ERROR_WRITE_FAILED = 7,
  /* Memory ran out or an internal failure occurred. */
  TS_ERROR_INTERNAL = 8
};

/* ---- References --------------------------------------------------------- */

#define TS_DECLARE_REF(name) typedef struct name##_* name##Ref
TS_DECLARE_REF(TSModel);
TS_DECLARE_REF(TSEntities);
TS_DECLARE_REF(TSEntity);
TS_DECLARE_REF(TSDrawingElement);
TS_DECLARE_REF(TSAttributeDictionary);
TS_DECLARE_REF(TSGroup);
TS_DECLARE_REF(TSComponentInstance);
TS_DECLARE_REF(TSComponentDefinition);
TS_DECLARE_REF(TSFace);
TS_DECLARE_REF(TSLoop);
TS_DECLARE_REF(TSEdge);
TS_DECLARE_REF(TSVertex);
TS_DECLARE_REF(TSImage);
TS_DECLARE_REF(TSLayer);
TS_DECLARE_REF(TSMaterial);
TS_DECLARE_REF(TSTexture);
TS_DECLARE_REF(TSTextureWriter);
TS_DECLARE_REF(TSCamera);
TS_DECLARE_REF(TSScene);
TS_DECLARE_REF(TSRenderingOptions);
TS_DECLARE_REF(TSTypedValue);
TS_DECLARE_REF(TSString);
TS_DECLARE_REF(TSMeshHelper);
TS_DECLARE_REF(TSUVHelper);
#undef TS_DECLARE_REF

/* ---- Plain values ------------------------------------------------------- */

typedef struct TSPoint3D { double x, y, z; } TSPoint3D;
typedef struct TSVector3D { double x, y, z; } TSVector3D;
/* Texture coordinate in homogeneous form; the plain (u, v) is (u/q, v/q). */
typedef struct TSUVQ { double u, v, q; } TSUVQ;
typedef struct TSColor { unsigned char red, green, blue, alpha; } TSColor;
/* Column-major 4x4 matrix; translation in values[12..14], weight in [15]. */
typedef struct TSTransformation { double values[16]; } TSTransformation;

/* Unit a model is drawn in (TSModelGetUnits). */
typedef enum TSModelUnits {
  TSModelUnits_Inches = 0,
  TSModelUnits_Feet = 1,
  TSModelUnits_Millimeters = 2,
  TSModelUnits_Centimeters = 3,
  TSModelUnits_Meters = 4
} TSModelUnits;

/* Status of a model load. Only TSModelLoadStatus_Success is ever set by
   this library; a failed load reports through the result instead. */
typedef enum TSModelLoadStatus {
  TSModelLoadStatus_Success = 0,
  TSModelLoadStatus_NewerVersion = 1
} TSModelLoadStatus;

/* Kinds of material. 1 and 2 are the textured kinds. */
typedef enum TSMaterialType {
  TSMaterialType_Colored = 0,
  TSMaterialType_Textured = 1,
  TSMaterialType_ColorizedTexture = 2
} TSMaterialType;

/* Kinds of value a typed value can hold. */
typedef enum TSTypedValueType {
  TSTypedValueType_Empty = 0,
  TSTypedValueType_Bool = 1,
  TSTypedValueType_Int32 = 2,
  TSTypedValueType_Double = 3,
  TSTypedValueType_Color = 4,
  TSTypedValueType_String = 5
} TSTypedValueType;

/* ---- Library ------------------------------------------------------------ */

/* Start and stop using the library. Calls nest: the library is torn down at
   the TSTerminate matching the first TSInitialize; materials made with
   TSMaterialCreate and not released are freed then. TSTerminate without a
   matching TSInitialize does nothing. Both always return TS_OK. */
TS_API TSResult TSInitialize(void);
TS_API TSResult TSTerminate(void);

/* ---- Strings -------------------------------------------------------------- */

/* A new, empty string object. The caller releases it. */
TS_API TSResult TSStringCreate(TSStringRef* string);
/* Frees the string and sets *string to null. */
TS_API TSResult TSStringRelease(TSStringRef* string);
/* Number of UTF-16 code units, without a terminator. */
TS_API TSResult TSStringGetUTF16Length(TSStringRef string, size_t* length);
/* Copies at most len code units (no terminator); count gets the number
   copied. */
TS_API TSResult TSStringGetUTF16(TSStringRef string, size_t len,
                                 uint16_t chars[], size_t* count);
/* Number of UTF-8 bytes, without a terminator. */
TS_API TSResult TSStringGetUTF8Length(TSStringRef string, size_t* length);
/* Copies at most len - 1 bytes and always a terminating zero when len > 0;
   count gets the number of bytes copied without the terminator. */
TS_API TSResult TSStringGetUTF8(TSStringRef string, size_t len, char chars[],
                                size_t* count);

/* ---- Typed values ----------------------------------------------------------- */

/* A new, empty typed value to be filled by a getter. The caller releases it. */
TS_API TSResult TSTypedValueCreate(TSTypedValueRef* value);
TS_API TSResult TSTypedValueRelease(TSTypedValueRef* value);
TS_API TSResult TSTypedValueGetType(TSTypedValueRef value, TSTypedValueType* type);
/* The conversions fail with TS_ERROR_NO_VALUE on an empty value and with
   TS_ERROR_INVALID_ARGUMENT when the held type does not convert. A boolean
   reads from Bool and Int32 (non-zero is true); an Int32 reads from Int32
   and Bool; a colour only from Color; a double from Double and Int32. */
TS_API TSResult TSTypedValueGetBool(TSTypedValueRef value, bool* out);
TS_API TSResult TSTypedValueGetInt32(TSTypedValueRef value, int32_t* out);
TS_API TSResult TSTypedValueGetDouble(TSTypedValueRef value, double* out);
TS_API TSResult TSTypedValueGetColor(TSTypedValueRef value, TSColor* out);
/* Fills a string object from a String value. */
TS_API TSResult TSTypedValueGetString(TSTypedValueRef value, TSStringRef out);

/* ---- Model -------------------------------------------------------------------- */

/* Opens a model file (UTF-8 path). On success *model is a new model the
   caller releases with TSModelRelease and *status is Success. On failure
   the result is TS_ERROR_LOAD_FAILED (TS_ERROR_NULL_OUTPUT for a null
   pointer argument), *model stays untouched and TessaryStandInLastError
   tells why. status may be null. */
TS_API TSResult TSModelCreateFromFileWithStatus(TSModelRef* model, const char* path,
                                                TSModelLoadStatus* status);
/* Frees the model and everything it handed out; sets *model to null. */
TS_API TSResult TSModelRelease(TSModelRef* model);
/* The model's top-level entity list. */
TS_API TSResult TSModelGetEntities(TSModelRef model, TSEntitiesRef* entities);
/* The model's unit; Inches when the file gives none. */
TS_API TSResult TSModelGetUnits(TSModelRef model, TSModelUnits* units);
TS_API TSResult TSModelGetRenderingOptions(TSModelRef model, TSRenderingOptionsRef* options);
/* The model's own camera; every model has one. */
TS_API TSResult TSModelGetCamera(TSModelRef model, TSCameraRef* camera);
TS_API TSResult TSModelGetNumScenes(TSModelRef model, size_t* count);
TS_API TSResult TSModelGetScenes(TSModelRef model, size_t len, TSSceneRef scenes[], size_t* count);
/* Layers in file order; "Layer0" is always first. */
TS_API TSResult TSModelGetNumLayers(TSModelRef model, size_t* count);
TS_API TSResult TSModelGetLayers(TSModelRef model, size_t len, TSLayerRef layers[], size_t* count);
TS_API TSResult TSModelGetNumComponentDefinitions(TSModelRef model, size_t* count);
TS_API TSResult TSModelGetComponentDefinitions(TSModelRef model, size_t len,
                                               TSComponentDefinitionRef definitions[],
                                               size_t* count);
TS_API TSResult TSModelGetNumMaterials(TSModelRef model, size_t* count);
TS_API TSResult TSModelGetMaterials(TSModelRef model, size_t len, TSMaterialRef materials[],
                                    size_t* count);

/* ---- Entity lists ------------------------------------------------------------- */

TS_API TSResult TSEntitiesGetNumGroups(TSEntitiesRef entities, size_t* count);
TS_API TSResult TSEntitiesGetGroups(TSEntitiesRef entities, size_t len, TSGroupRef groups[],
                                    size_t* count);
TS_API TSResult TSEntitiesGetNumInstances(TSEntitiesRef entities, size_t* count);
TS_API TSResult TSEntitiesGetInstances(TSEntitiesRef entities, size_t len,
                                       TSComponentInstanceRef instances[], size_t* count);
TS_API TSResult TSEntitiesGetNumFaces(TSEntitiesRef entities, size_t* count);
TS_API TSResult TSEntitiesGetFaces(TSEntitiesRef entities, size_t len, TSFaceRef faces[],
                                   size_t* count);
TS_API TSResult TSEntitiesGetNumImages(TSEntitiesRef entities, size_t* count);
TS_API TSResult TSEntitiesGetImages(TSEntitiesRef entities, size_t len, TSImageRef images[],
                                    size_t* count);
/* Edges of the list: with standaloneOnly false every edge (those bounding
   the list's faces first, in order of first use by the loops, then the loose
   ones); with standaloneOnly true only the edges that bound no face. */
TS_API TSResult TSEntitiesGetNumEdges(TSEntitiesRef entities, bool standaloneOnly, size_t* count);
TS_API TSResult TSEntitiesGetEdges(TSEntitiesRef entities, bool standaloneOnly, size_t len,
                                   TSEdgeRef edges[], size_t* count);

/* ---- Views -------------------------------------------------------------------- */

/* The entity view (attribute dictionaries, texture writer keys) and the
   drawing-element view (hidden flag, layer, material) of an object. A null
   object gives TS_ERROR_NULL_INPUT. The view converts back to nothing: it is
   only accepted by the TSEntity and TSDrawingElement calls and the texture
   writer. */
TS_API TSResult TSGroupToEntity(TSGroupRef group, TSEntityRef* entity);
TS_API TSResult TSComponentInstanceToEntity(TSComponentInstanceRef instance, TSEntityRef* entity);
TS_API TSResult TSImageToEntity(TSImageRef image, TSEntityRef* entity);
TS_API TSResult TSLayerToEntity(TSLayerRef layer, TSEntityRef* entity);
TS_API TSResult TSFaceToEntity(TSFaceRef face, TSEntityRef* entity);
TS_API TSResult TSEdgeToEntity(TSEdgeRef edge, TSEntityRef* entity);
TS_API TSResult TSGroupToDrawingElement(TSGroupRef group, TSDrawingElementRef* element);
TS_API TSResult TSComponentInstanceToDrawingElement(TSComponentInstanceRef instance,
                                                    TSDrawingElementRef* element);
TS_API TSResult TSFaceToDrawingElement(TSFaceRef face, TSDrawingElementRef* element);
TS_API TSResult TSEdgeToDrawingElement(TSEdgeRef edge, TSDrawingElementRef* element);
TS_API TSResult TSImageToDrawingElement(TSImageRef image, TSDrawingElementRef* element);

/* ---- Entity, attribute dictionary, drawing element ---------------------------- */

/* The entity's dictionary of that name; TS_ERROR_NO_VALUE when it has none
   (only groups and component instances carry dictionaries). */
TS_API TSResult TSEntityGetAttributeDictionary(TSEntityRef entity, const char* name,
                                               TSAttributeDictionaryRef* dictionary);
/* Fills value with the entry under key; TS_ERROR_NO_VALUE when absent. */
TS_API TSResult TSAttributeDictionaryGetValue(TSAttributeDictionaryRef dictionary, const char* key,
                                              TSTypedValueRef value);
/* Hidden flag (false when the file gives none). */
TS_API TSResult TSDrawingElementGetHidden(TSDrawingElementRef element, bool* hidden);
/* The element's own layer; every element has one ("Layer0" by default). */
TS_API TSResult TSDrawingElementGetLayer(TSDrawingElementRef element, TSLayerRef* layer);
/* The element's own material, or null when it has none (result TS_OK). For
   a face this is its front material. */
TS_API TSResult TSDrawingElementGetMaterial(TSDrawingElementRef element, TSMaterialRef* material);

/* ---- Group, component instance, component definition -------------------------- */

TS_API TSResult TSGroupGetEntities(TSGroupRef group, TSEntitiesRef* entities);
/* Name, empty when it has none. */
TS_API TSResult TSGroupGetName(TSGroupRef group, TSStringRef name);
TS_API TSResult TSGroupGetTransform(TSGroupRef group, TSTransformation* transform);
TS_API TSResult TSComponentInstanceGetDefinition(TSComponentInstanceRef instance,
                                                 TSComponentDefinitionRef* definition);
TS_API TSResult TSComponentInstanceGetName(TSComponentInstanceRef instance, TSStringRef name);
TS_API TSResult TSComponentInstanceGetTransform(TSComponentInstanceRef instance,
                                                TSTransformation* transform);
TS_API TSResult TSComponentDefinitionGetEntities(TSComponentDefinitionRef definition,
                                                 TSEntitiesRef* entities);
TS_API TSResult TSComponentDefinitionGetName(TSComponentDefinitionRef definition, TSStringRef name);

/* ---- Face ------------------------------------------------------------------------ */

/* Front or back material, null when the side has none (result TS_OK). */
TS_API TSResult TSFaceGetFrontMaterial(TSFaceRef face, TSMaterialRef* material);
TS_API TSResult TSFaceGetBackMaterial(TSFaceRef face, TSMaterialRef* material);
/* Unit normal of the outer loop (Newell's method), pointing to the front;
   (0, 0, 0) for a degenerate loop. */
TS_API TSResult TSFaceGetNormal(TSFaceRef face, TSVector3D* normal);
/* Edges of all loops, outer loop first, each loop in its order. */
TS_API TSResult TSFaceGetNumEdges(TSFaceRef face, size_t* count);
TS_API TSResult TSFaceGetEdges(TSFaceRef face, size_t len, TSEdgeRef edges[], size_t* count);
/* Vertices of all loops, outer loop first, each loop in its order. */
TS_API TSResult TSFaceGetNumVertices(TSFaceRef face, size_t* count);
TS_API TSResult TSFaceGetVertices(TSFaceRef face, size_t len, TSVertexRef vertices[],
                                  size_t* count);
TS_API TSResult TSFaceGetOuterLoop(TSFaceRef face, TSLoopRef* loop);
TS_API TSResult TSFaceGetNumInnerLoops(TSFaceRef face, size_t* count);
TS_API TSResult TSFaceGetInnerLoops(TSFaceRef face, size_t len, TSLoopRef loops[], size_t* count);
/* A face is complex when it has inner loops (holes). */
TS_API TSResult TSFaceIsComplex(TSFaceRef face, bool* complex);
/* A UV helper for the face's sides (front, back) as textured through the
   texture writer (which may be null). The caller releases it with
   TSUVHelperRelease. The texture-handle form projects for that texture id
   of the writer instead of the face's own material. */
TS_API TSResult TSFaceGetUVHelper(TSFaceRef face, bool front, bool back,
                                  TSTextureWriterRef textureWriter, TSUVHelperRef* uvHelper);
TS_API TSResult TSFaceGetUVHelperWithTextureHandle(TSFaceRef face, bool front, bool back,
                                                   TSTextureWriterRef textureWriter,
                                                   int32_t textureId, TSUVHelperRef* uvHelper);

/* ---- Loop ------------------------------------------------------------------------ */

/* A loop has as many edges as vertices; edge k runs from vertex k to vertex
   k + 1 (the last one closes to vertex 0) in loop order. */
TS_API TSResult TSLoopGetNumVertices(TSLoopRef loop, size_t* count);
TS_API TSResult TSLoopGetVertices(TSLoopRef loop, size_t len, TSVertexRef vertices[],
                                  size_t* count);
TS_API TSResult TSLoopGetNumEdges(TSLoopRef loop, size_t* count);
TS_API TSResult TSLoopGetEdges(TSLoopRef loop, size_t len, TSEdgeRef edges[], size_t* count);
/* Whether the loop runs through the edge from its end to its start.
   TS_ERROR_INVALID_ARGUMENT when the edge is not in the loop. */
TS_API TSResult TSLoopIsEdgeReversed(TSLoopRef loop, TSEdgeRef edge, bool* reversed);
/* True when no corner of the loop turns against the loop's own winding
   (collinear corners count as convex); a convex hole is convex too. */
TS_API TSResult TSLoopIsConvex(TSLoopRef loop, bool* convex);

/* ---- Edge ------------------------------------------------------------------------ */

TS_API TSResult TSEdgeGetStartVertex(TSEdgeRef edge, TSVertexRef* vertex);
TS_API TSResult TSEdgeGetEndVertex(TSEdgeRef edge, TSVertexRef* vertex);
/* Faces the edge bounds, in order of use; none for a loose edge. */
TS_API TSResult TSEdgeGetNumFaces(TSEdgeRef edge, size_t* count);
TS_API TSResult TSEdgeGetFaces(TSEdgeRef edge, size_t len, TSFaceRef faces[], size_t* count);
/* The edge's own colour; TS_ERROR_NO_VALUE when it has none. */
TS_API TSResult TSEdgeGetColor(TSEdgeRef edge, TSColor* color);
TS_API TSResult TSEdgeGetSmooth(TSEdgeRef edge, bool* smooth);
TS_API TSResult TSEdgeGetSoft(TSEdgeRef edge, bool* soft);

/* ---- Vertex ---------------------------------------------------------------------- */

TS_API TSResult TSVertexGetPosition(TSVertexRef vertex, TSPoint3D* position);
/* Edges that meet at the vertex, in order of creation. */
TS_API TSResult TSVertexGetNumEdges(TSVertexRef vertex, size_t* count);
TS_API TSResult TSVertexGetEdges(TSVertexRef vertex, size_t len, TSEdgeRef edges[],
                                 size_t* count);

/* ---- Mesh helper ----------------------------------------------------------------- */

/* Triangulates the face (holes included) and computes per-vertex texture
   coordinates of both sides through the UV helper (which may be null: the
   coordinates are then the plain projection of the face). The caller
   releases it with TSMeshHelperRelease. */
TS_API TSResult TSMeshHelperCreateWithUVHelper(TSMeshHelperRef* mesh, TSFaceRef face,
                                               TSUVHelperRef uvHelper);
TS_API TSResult TSMeshHelperRelease(TSMeshHelperRef* mesh);
TS_API TSResult TSMeshHelperGetNumTriangles(TSMeshHelperRef mesh, size_t* count);
TS_API TSResult TSMeshHelperGetNumVertices(TSMeshHelperRef mesh, size_t* count);
/* Mesh vertex positions in model space. */
TS_API TSResult TSMeshHelperGetVertices(TSMeshHelperRef mesh, size_t len, TSPoint3D vertices[],
                                        size_t* count);
/* Three indices per triangle, counter-clockwise seen from the front. */
TS_API TSResult TSMeshHelperGetVertexIndices(TSMeshHelperRef mesh, size_t len, size_t indices[],
                                             size_t* count);
/* One (s, t, q) per mesh vertex for the front or the back side. */
TS_API TSResult TSMeshHelperGetFrontSTQCoords(TSMeshHelperRef mesh, size_t len, TSPoint3D stq[],
                                              size_t* count);
TS_API TSResult TSMeshHelperGetBackSTQCoords(TSMeshHelperRef mesh, size_t len, TSPoint3D stq[],
                                             size_t* count);

/* ---- UV helper ------------------------------------------------------------------- */

/* Texture coordinate of a model-space point of the face, for the front or
   back side. TS_ERROR_NOT_SUPPORTED when the helper was not made for that
   side. */
TS_API TSResult TSUVHelperGetFrontUVQ(TSUVHelperRef uvHelper, const TSPoint3D* point, TSUVQ* uvq);
TS_API TSResult TSUVHelperGetBackUVQ(TSUVHelperRef uvHelper, const TSPoint3D* point, TSUVQ* uvq);
TS_API TSResult TSUVHelperRelease(TSUVHelperRef* uvHelper);

/* ---- Image ----------------------------------------------------------------------- */

/* Width and height in model units, before the image's transformation. */
TS_API TSResult TSImageGetDimensions(TSImageRef image, double* width, double* height);
TS_API TSResult TSImageGetTransform(TSImageRef image, TSTransformation* transform);
/* The image file as given in the model (possibly a full path). */
TS_API TSResult TSImageGetFileName(TSImageRef image, TSStringRef fileName);

/* ---- Layer ----------------------------------------------------------------------- */

TS_API TSResult TSLayerGetName(TSLayerRef layer, TSStringRef name);
TS_API TSResult TSLayerGetVisibility(TSLayerRef layer, bool* visible);
/* The layer's material, null when it has none (result TS_OK). */
TS_API TSResult TSLayerGetMaterial(TSLayerRef layer, TSMaterialRef* material);

/* ---- Material and texture ---------------------------------------------------------- */

/* A new material (plain colour, white, opaque, no name) that belongs to no
   model. It lives until TSMaterialRelease or the last TSTerminate. */
TS_API TSResult TSMaterialCreate(TSMaterialRef* material);
/* Frees a material made by TSMaterialCreate and sets *material to null;
   TS_ERROR_INVALID_ARGUMENT for a material that belongs to a model. */
TS_API TSResult TSMaterialRelease(TSMaterialRef* material);
TS_API TSResult TSMaterialSetName(TSMaterialRef material, const char* name);
TS_API TSResult TSMaterialSetColor(TSMaterialRef material, const TSColor* color);
TS_API TSResult TSMaterialGetName(TSMaterialRef material, TSStringRef name);
/* The name as shown to users; the same text as TSMaterialGetName here. */
TS_API TSResult TSMaterialGetNameLegacyBehavior(TSMaterialRef material, TSStringRef name);
TS_API TSResult TSMaterialGetType(TSMaterialRef material, TSMaterialType* type);
/* The material's colour; for a plain textured material the texture's
   average colour as given in the model file. */
TS_API TSResult TSMaterialGetColor(TSMaterialRef material, TSColor* color);
/* Opacity 0 (clear) to 1 (opaque) and whether the material uses it. */
TS_API TSResult TSMaterialGetOpacity(TSMaterialRef material, double* opacity);
TS_API TSResult TSMaterialGetUseOpacity(TSMaterialRef material, bool* useOpacity);
/* The material's texture; TS_ERROR_NO_VALUE for a plain colour material. */
TS_API TSResult TSMaterialGetTexture(TSMaterialRef material, TSTextureRef* texture);
/* The texture's image file as given in the model (possibly a full path). */
TS_API TSResult TSTextureGetFileName(TSTextureRef texture, TSStringRef fileName);
/* Size in model units covered by one repeat of the image. */
TS_API TSResult TSTextureGetDimensions(TSTextureRef texture, double* width, double* height);

/* ---- Texture writer ------------------------------------------------------------------ */

/* A texture writer collects the textures of loaded entities and faces and
   gives each distinct (image, colourisation) a texture id, counting from 1.
   0 means "no texture". The caller releases it with TSTextureWriterRelease. */
TS_API TSResult TSTextureWriterCreate(TSTextureWriterRef* writer);
TS_API TSResult TSTextureWriterRelease(TSTextureWriterRef* writer);
/* Loads the texture of an entity's material (group, instance, layer) or of
   an image; textureId gets its id, or 0 when it has no texture. */
TS_API TSResult TSTextureWriterLoadEntity(TSTextureWriterRef writer, TSEntityRef entity,
                                          int32_t* textureId);
/* Loads the textures of both sides of a face. */
TS_API TSResult TSTextureWriterLoadFace(TSTextureWriterRef writer, TSFaceRef face,
                                        int32_t* frontTextureId, int32_t* backTextureId);
/* The id of an entity or face side. An entity not loaded yet is loaded
   now; a face that was not loaded gives TS_ERROR_INVALID_ARGUMENT. */
TS_API TSResult TSTextureWriterGetTextureIdForEntity(TSTextureWriterRef writer, TSEntityRef entity,
                                                     int32_t* textureId);
TS_API TSResult TSTextureWriterGetTextureIdForFace(TSTextureWriterRef writer, TSFaceRef face,
                                                   bool front, int32_t* textureId);
/* Writes the texture of that id as an image file at path (UTF-8); the file
   format follows the extension (bmp, jpg, png, tif, any case). A source
   already in that format is copied unchanged; a colourised texture is
   tinted by its material's colour. reduceSize halves the image until no
   side exceeds 1024 pixels. TS_ERROR_WRITE_FAILED when the source image is
   missing or unreadable or the file cannot be written (no partial file is
   left), TS_ERROR_NOT_SUPPORTED for another extension; both add a line to
   TessaryStandInWarnings. TS_ERROR_INVALID_ARGUMENT for an unknown id. */
TS_API TSResult TSTextureWriterWriteTexture(TSTextureWriterRef writer, int32_t textureId,
                                            const char* path, bool reduceSize);

/* ---- Camera and scene ------------------------------------------------------------------ */

TS_API TSResult TSCameraGetOrientation(TSCameraRef camera, TSPoint3D* eye, TSPoint3D* target,
                                       TSVector3D* up);
TS_API TSResult TSCameraGetPerspective(TSCameraRef camera, bool* perspective);
/* Vertical field of view in degrees; TS_ERROR_NOT_SUPPORTED for an
   orthographic camera. */
TS_API TSResult TSCameraGetPerspectiveFrustumFOV(TSCameraRef camera, double* fov);
/* Height of the view in model units; TS_ERROR_NOT_SUPPORTED for a
   perspective camera. */
TS_API TSResult TSCameraGetOrthographicFrustumHeight(TSCameraRef camera, double* height);
TS_API TSResult TSSceneGetCamera(TSSceneRef scene, TSCameraRef* camera);
TS_API TSResult TSSceneGetName(TSSceneRef scene, TSStringRef name);
TS_API TSResult TSSceneGetUseCamera(TSSceneRef scene, bool* useCamera);

/* ---- Rendering options ------------------------------------------------------------------ */

/* Fills value with the option under key. Keys and their value types:
   "DisplayColorByLayer" Bool, "EdgeDisplayMode" Int32, "EdgeColorMode"
   Int32, "FaceFrontColor" Color, "FaceBackColor" Color, "ForegroundColor"
   Color. Every model holds all six (defaults when the file omits them).
   TS_ERROR_INVALID_ARGUMENT for any other key. */
TS_API TSResult TSRenderingOptionsGetValue(TSRenderingOptionsRef options, const char* key,
                                           TSTypedValueRef value);

/* ---- Stand-in diagnostics (not part of the host contract) ---------------------------------- */

/* Why the last failed TSModelCreateFromFileWithStatus on this thread failed:
   "<file>:<line>:<column>: <what>" or "<file>: <field path>: <what>". Empty
   after a successful load. The text stays valid until the next load call on
   this thread. Never null. */
TS_API const char* TessaryStandInLastError(void);

/* A model whose faces, images and edges, counted through every group and
   component instance (as an export writes them when instances cannot share
   one definition), number more than maxFacesAndEdges is refused by
   TSModelCreateFromFileWithStatus, before anything reads its entities:
   TessaryStandInLastError then states the count, the limit and howToRaise
   (the host's advice, say "raise it with --max-faces N"; may be null). The
   default limit suits models of tens of millions of faces. */
#define TS_STANDIN_DEFAULT_EXPANSION_LIMIT 100000000u
TS_API void TessaryStandInSetExpansionLimit(uint64_t maxFacesAndEdges, const char* howToRaise);

/* What went wrong in texture writes on this thread (a missing or unreadable
   texture image, a file that could not be written) since the last
   TessaryStandInClearWarnings: one line per problem, each ending in "\n";
   empty when none. The text stays valid until the next texture write or
   clear on this thread. Never null. */
TS_API const char* TessaryStandInWarnings(void);
TS_API void TessaryStandInClearWarnings(void);

/* How many texture ids the texture writers handed out on this thread since
   the last TessaryStandInClearWarnings. A plug-in names texture files by the
   ids it was given, so while this is 0 its document names none. */
TS_API int TessaryStandInTextureIds(void);

/* Long work inside one call (triangulating a face for
   TSMeshHelperCreateWithUVHelper) asks query every few thousand steps
   whether to stop; a non-zero answer ends it, and the call fails with
   TS_ERROR_INTERNAL. The query may be asked from any thread that calls the
   host; it must be cheap (say, read a flag a signal handler sets). An import
   of a file in another format (TSModelCreateFromFileWithStatus) asks it too,
   about ten times a second, and stops with TS_ERROR_LOAD_FAILED. Null, the
   default, never stops. */
TS_API void TessaryStandInSetCancelQuery(int (*query)(void));

/* What TSModelCreateFromFileWithStatus is doing while it loads a model, as
   its load report tells: */
typedef enum {
  /* done of total bytes of the file read (a model file of this host's own
     format); reported at the start and after every few megabytes. */
  TS_STANDIN_LOAD_READING = 0,
  /* The file is read (done = total = its size) and is being parsed; one
     report, before the parse. */
  TS_STANDIN_LOAD_PARSING = 1,
  /* The model is being built from the parsed file: done faces so far, total
     0; a report every few thousand faces or vertices. */
  TS_STANDIN_LOAD_BUILDING = 2,
  /* A file in another format is read in the import process, whose progress
     is not known: done = total = 0; about ten reports a second. */
  TS_STANDIN_LOAD_IMPORTING = 3
} TSStandInLoadStage;

typedef void (*TSStandInLoadReport)(TSStandInLoadStage stage, uint64_t done, uint64_t total, void* context);

/* Sets the function a model load on any thread reports to, with `context`
   handed back to it; null, the default, reports nothing. A load asks the
   query of TessaryStandInSetCancelQuery at each report too, and a non-zero
   answer stops it: the load fails with TS_ERROR_LOAD_FAILED and
   TessaryStandInLastError says it was cancelled. The report is called on
   the loading thread and must return quickly. */
TS_API void TessaryStandInSetLoadReport(TSStandInLoadReport report, void* context);

#ifdef __cplusplus
}
#endif

#endif /* TESSARY_API_H */
