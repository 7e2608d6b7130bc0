// The model walker: reads a host model through the TS* interface and turns it
// into calls on a CTsyFile writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collector/GeometryCollector.h"
#include "host/TessaryAPI.h"
#include "support/Geometry.h"
#include "support/ReplacingFile.h"
#include "support/UString.h"
#include "walker/TsyRecords.h"

class CTsyFile;
class CTsyStats;
namespace ostra::utils {
class IProgressCallback;
}

// Directory, stem and extension of a path (see CTsyExporter::SplitPath).
struct CTsyPathParts {
  ostra_ustring directory;  // up to and including the last "/" or "\\"
  ostra_ustring stem;       // the file name before its last "."
  ostra_ustring extension;  // from the last "." on, dot included; may be empty
};

// Output path normalisation: "\\" becomes "/", a protected prefix ("http://",
// "file://", "smb://", a drive "C:/" or "C:", "ms-appx:///", else the first
// character) is kept, runs of "/" after it collapse to one, a trailing "/" is
// dropped (unless it follows ":"), and every control character, '"', '*',
// ':', '<', '>', '?' and '|' after the prefix becomes "_". The result uses "/"
// as separator.
ostra_ustring NormalizeOutputPath(const ostra_ustring& path);

// The model walker. One object carries out one export: the export run makes
// it, sets its options through the setters, hands it the writer and the
// statistics with SetOutput and calls Export once.
//
// Virtual slot order: destructor, the 22 option setters in the order below,
// Export. Each setter stores its argument and does nothing else.
//
// The walk never recurses on the model's nesting: groups, instances and
// definitions nested to any depth are walked with an explicit stack
// (walker/EntityTraversal.h).
class CTsyExporter {
public:
  CTsyExporter();
  CTsyExporter(const CTsyExporter&) = delete;
  CTsyExporter& operator=(const CTsyExporter&) = delete;
  virtual ~CTsyExporter();

  // ---- Options (slots 1 to 22); defaults in brackets ----
  virtual void SetReservedFlag(bool value);               // [0] no effect
  virtual void SetTriangulateAllFaces(bool value);        // [0]
  virtual void SetConvertToYUp(bool value);               // [0] (x, y, z) -> (x, z, -y)
  virtual void SetExportEdges(bool value);                // [0]
  virtual void SetExportDoubleSidedFaces(bool value);     // [0]
  virtual void SetUnits(std::uint32_t code);              // [1] 0 = the model's units
  virtual void SetGeometryGroupingMode(std::uint32_t mode);  // [3] 0..3
  virtual void SetExportTextureMaps(std::uint32_t value);    // [1]
  virtual void SetBackFaceMode(std::uint32_t mode);          // [0]
  virtual void SetExportLooseEdgesOnly(bool value);       // [0]
  virtual void SetExportCameras(bool value);              // [0]
  virtual void SetSkipHiddenEntities(bool value);         // [0]
  virtual void SetSmoothVertexNormals(bool value);        // [0]
  virtual void SetNeverTriangulateFaces(bool value);      // [0]
  virtual void SetUseComponentInstancing(bool value);     // [0]
  virtual void SetDefineComponentsInPlace(bool value);    // [0]
  virtual void SetWriteTransforms(bool value);            // [0]
  virtual void SetAllowMirroredComponents(bool value);    // [1]
  virtual void SetExportMaterialOverrides(bool value);    // [1]
  virtual void SetEdgesFromDisplaySettings(bool value);   // [0]
  virtual void SetSkipSnapshotInstances(bool value);      // [0]
  virtual void SetMergeConnectedGeometry(bool value);     // [1]

  // Exports the model file `inputPath` to `outputPath` through the writer
  // given to SetOutput (which must be set). `progress` may be null. Returns
  // true when the run finished, was not cancelled and the writer reported no
  // failure. On cancellation or failure after the writer was opened, the
  // texture files written so far and the output file are removed. TSTerminate
  // is called on every way out; exceptions thrown once the model is being
  // written are caught and make the result false, earlier ones propagate.
  virtual bool Export(const ostra_ustring& inputPath, const ostra_ustring& outputPath,
                      ostra::utils::IProgressCallback* progress);

  // Stores the writer and the statistics object (neither is owned; stats may
  // be null). Call before Export.
  void SetOutput(CTsyFile* writer, CTsyStats* stats);

  // Read access for the export run and for tests.
  std::uint32_t Units() const { return units; }
  double UnitScale() const { return unitScale; }
  const ostra_ustring& OutputPath() const { return outputPath; }
  bool ExportEdgesOption() const { return exportEdges; }

protected:
  // ---- Entity walk (Walk.cpp) ----
  // Walks the model's entity list: counting pass, progress, root "Model"
  // group, the lists, the final collector flush.
  void WalkModel();
  // Walks `entities` and everything below it, depth first, through
  // TraverseEntities: every push on the walker's stacks is popped and every
  // node begun is ended, also when the run is cancelled half-way.
  void WalkEntities(TSEntitiesRef entities);
  // The counting pass over `entities`: returns the progress total (2 per
  // exported face, image and edge, through every visible group and instance)
  // and sets `inherits` when the list takes its material from above.
  // Records flag 4 of definitionFlags for every counted instance whose
  // definition's contents inherit. Writes nothing; each definition is
  // counted once per distinct layer context, so nested instancing costs no
  // more than the definitions themselves. Sets `low` and `high` to the box
  // around the points of the drawn faces and edges, in the model's frame
  // (low above high when there are none); an instance's box is that of its
  // definition's box turned into place. `spread`: how many steps of the
  // points' rounding a point may move by once the Transforms holding it
  // are applied (1 without Transforms).
  std::uint64_t CountEntities(TSEntitiesRef entities, bool& inherits, ostra::utils::Point3d& low,
                              ostra::utils::Point3d& high, double& spread);
  // The steps of the walk and of the counting pass (Walk.cpp).
  class CWalkSteps;
  class CCountSteps;
  // Whether a face takes its material from above (counting pass).
  bool FaceInheritsMaterial(TSFaceRef face);
  // The group or instance carries the "Source" attribute "QX_SNAPSHOT" set.
  bool IsSnapshot(TSEntityRef entity);
  // Opens the node of a group or an expanded instance (none with a grouping
  // mode other than 0). `pushedRaw` tells whether an entry was pushed on
  // transformStack, which the caller pops after the node's contents.
  bool BeginGroupNode(const ostra_ustring& name, bool visible, bool& pushedRaw);
  // Component instancing is on and the grouping mode writes nodes below the
  // root (mode 0); otherwise instances are expanded.
  bool UsesInstancing() const;
  // The name of an unnamed instance of `definitionName`: Door1, Box2_1, Comp1.
  ostra_ustring NextInstanceName(const ostra_ustring& definitionName);
  // The name `definition` goes by in this run, in definitionFlags and at the
  // writer: its own name (`hostName`, read on the first call), unless a
  // definition met before took that name (a second unnamed one, or one of
  // the same name); then the name followed by the lowest number no
  // definition took ("%s%u", "%s_%u" after a digit). So each definition is
  // written and reused under its own name.
  const ostra_ustring& DefinitionKey(TSComponentDefinitionRef definition, ostra_ustring* hostName = nullptr);
  // Resolves an image's material and hands its sides on.
  void ExportImage(TSImageRef image);

  bool IsCancelled() const;
  void StepProgress();

  // The top of transformStack, or identity when it is empty.
  const ostra::utils::Transformation& CurrentTransform() const;
  void PushCombined(const ostra::utils::Transformation& t);
  void PushRaw(const ostra::utils::Transformation& t);
  void PopTransform();

  // ---- Layers and visibility (Walk.cpp) ----
  // TSLayerGetName; empty for no layer or a failed call.
  ostra_ustring LayerName(TSLayerRef layer);
  // Pushes the record of `layer` (name, visibility, defaulting to visible).
  void PushLayer(TSLayerRef layer);
  void PopLayer();
  // Visibility of the effective layer of the top of layerStack: the nearest
  // record not named "Layer0", else the top record, else visible.
  bool EffectiveLayerVisible() const;
  // Not hidden and the element's own layer visible (defaults: not hidden,
  // visible).
  bool IsShown(TSDrawingElementRef element);
  // The same for an element's hidden flag and layer, read already.
  bool IsShown(bool hidden, TSLayerRef layer);
  // TSLayerGetVisibility (true for no layer or a failed call), asked of the
  // host once per run of entities on one layer.
  bool LayerVisible(TSLayerRef layer);
  // Not hidden and the effective layer after pushing `layer` visible.
  bool VisibleFlag(bool hidden, TSLayerRef layer);
  // VisibleFlag for an element, reading its hidden flag and layer.
  bool VisibleFlag(TSDrawingElementRef element);
  // The element's own layer, or null.
  TSLayerRef ElementLayer(TSDrawingElementRef element);
  // What a face's or edge's pieces take from its drawing element.
  struct CTsyElementState {
    bool hidden = false;
    TSLayerRef layer = nullptr;
  };
  // The element's hidden flag and layer (not hidden and no layer where the
  // host does not say); of a face's and an edge's element.
  CTsyElementState ReadElementState(TSDrawingElementRef element);
  CTsyElementState ReadFaceElement(TSFaceRef face);
  CTsyElementState ReadEdgeElement(TSEdgeRef edge);

  // ---- Materials, layers and colours (Materials.cpp) ----
  ostra_ustring MaterialName(TSMaterialRef material);
  // What the walk asks of a material whose answer depends on the material
  // alone, each asked of the host once per material and run, when first
  // needed (faces of one material mostly come in runs).
  struct CTsyMaterialFacts {
    ostra_ustring name;     // MaterialName
    bool textured = false;  // type textured or colourised texture
    bool useOpacity = false;  // TSMaterialGetUseOpacity said yes
    bool texturedKnown = false;
    bool useOpacityKnown = false;
  };
  CTsyMaterialFacts& MaterialFacts(TSMaterialRef material);
  // MaterialName, asked of the host once per material and run.
  const ostra_ustring& CachedMaterialName(TSMaterialRef material);
  // Whether the material's type is textured or colourised textured, asked
  // once per material and run.
  bool CachedIsTextured(TSMaterialRef material);
  // Whether the material uses its opacity (false for none), asked once per
  // material and run.
  bool CachedUsesOpacity(TSMaterialRef material);
  // Whether any material of the model is textured (true when the model's
  // materials cannot be listed): without one, no face has a texture to load.
  bool ModelHasTexturedMaterial();
  bool PushEntityMaterial(TSDrawingElementRef element, TSEntityRef entity);
  bool PushLayerMaterial(TSLayerRef layer);
  bool PushFaceMaterial(TSFaceRef face, bool front);
  // The record PushFaceMaterial would push, in `record`; false when the face
  // side has no material of its own.
  bool FaceMaterialRecord(TSFaceRef face, bool front, CTsyMaterialRecord& record);
  bool PushImageMaterial(TSImageRef image);
  void PushMaterial(const CTsyMaterialRecord& record);
  void PopMaterial();
  // A fallback record: set, `name`, no material, texture id 0, default.
  CTsyMaterialRecord FallbackRecord(const ostra_ustring& name) const;
  // FallbackRecord(specialColorNames[which]), kept for reuse.
  const CTsyMaterialRecord& SpecialFallback(std::size_t which);
  // Index of the current record on materialStack, or none.
  std::optional<std::size_t> FindCurrentMaterial() const;
  // The appearance name of a record, registered with the writer (and its
  // texture file written) the first time the record's material or texture
  // is met. The name stays valid for the run.
  const ostra_ustring& RegisterMaterial(const CTsyMaterialRecord& record);
  const ostra_ustring& RegisterNewMaterial(const CTsyMaterialRecord& record);
  // `textureFile` empty means none.
  void WriteMaterial(TSMaterialRef material, const ostra_ustring& appearance,
                     const ostra_ustring& textureFile);
  void WriteSpecialColor(const ostra_ustring& name, const ostra_ustring& appearance);
  // Finds or creates the "EdgeColor%d" material of the edge's own colour.
  // Returns the host result of the colour query (TS_OK when `material` was
  // set); on failure `material` is left null.
  TSResult EdgeColorMaterial(TSEdgeRef edge, TSMaterialRef& material);
  // Counting-pass rule: whether an exported edge takes its material from
  // above. Creates edge-colour materials in first-met order as a side effect.
  bool EdgeInheritsMaterial(TSEdgeRef edge);

  // ---- Cameras and scenes (Cameras.cpp) ----
  // Writes the scenes that use their camera, else the model camera.
  void WriteCameras();
  void WriteCameraViewpoint(TSCameraRef camera, const ostra_ustring& name);

  // ---- Faces and images (Faces.cpp) ----
  // Exports a face: visibility, path choice, front and back sides, the
  // progress step and the faces counter. `known`: the face's hidden flag
  // and layer when known already (else they are read).
  void ExportFace(TSFaceRef face, const CTsyElementState* known = nullptr);
  // What the writer takes, asked once per run (WalkModel) instead of per
  // face: it does not change while a document is written.
  struct CTsyWriterNeeds {
    bool vertexNormals = true;          // CTsyFile::UsesVertexNormals
    bool smoothsNormals = false;        // CTsyFile::SmoothsNormals
    bool untexturedCoordinates = true;  // CTsyFile::UsesUntexturedCoordinates
    bool bothSidesAtOnce = false;       // CTsyFile::WritesBothSidesAtOnce
  };
  void ReadWriterNeeds();
  // `normal`: the face's unit normal (FaceUnitNormal), asked once for both
  // sides; unused when the writer takes no normals.
  // `record`: the side's record (FaceSides), registered as `appearance`.
  // `complex`: TSFaceIsComplex's answer when the face was asked already.
  void ExportFaceSide(TSFaceRef face, const CTsyElementState& element, const CTsyMaterialRecord& record,
                      const ostra_ustring& appearance, const ostra::utils::Vector3d& normal, bool useMesh,
                      std::optional<bool> complex, bool reversed, bool front);
  // The records the two sides of a face are drawn with (each one of
  // faceSideRecords, the material stack or the fallbacks), worked out once
  // per face; valid until the next face.
  struct CTsyFaceSides {
    const CTsyMaterialRecord* front;
    const CTsyMaterialRecord* back;
  };
  CTsyFaceSides FaceSides(TSFaceRef face, const CTsyElementState& element);
  // Whether both sides, registered as `front` and `back`, take one
  // appearance.
  bool SidesShareAppearance(const CTsyFaceSides& sides, const ostra_ustring& front, const ostra_ustring& back);
  // `withUVs` false: the pieces carry no texture coordinates (and the UV
  // helper may be null on the loop path).
  void ExportFaceOutline(TSFaceRef face, const CTsyElementState& element, const ostra::utils::Vector3d& faceNormal,
                         const ostra_ustring& materialName, TSUVHelperRef uvHelper, bool withUVs,
                         std::optional<bool> complex, bool reversed, bool front, const ostra_ustring& appearanceName);
  void ExportFaceTriangles(TSFaceRef face, const CTsyElementState& element, const ostra::utils::Vector3d& faceNormal,
                           TSUVHelperRef uvHelper, bool withUVs, const ostra_ustring& materialName, bool reversed,
                           bool front, const ostra_ustring& appearanceName);
  void ExportImageSide(TSImageRef image, const ostra_ustring& materialName, bool reversed,
                       bool front, const ostra_ustring& appearanceName);
  // Whether face pieces need vertex normals: not when the writer ignores them.
  bool WantsVertexNormals() const;
  // Whether the writer smooths the normals itself (CTsyFile::SmoothsNormals).
  bool WriterSmoothsNormals() const;
  // Whether pieces drawn without a texture need texture coordinates: not
  // when the writer ignores them.
  bool WantsUntexturedCoordinates() const;
  // The current transformation applied to `point`, then the y-up swap.
  ostra::utils::Point3d TransformPoint(const ostra::utils::Point3d& point) const;

  // ---- Edges (Edges.cpp) ----
  // `known`: the edge's hidden flag and layer when known already (else
  // they are read).
  void ExportEdge(TSEdgeRef edge, const CTsyElementState* known = nullptr);
  // Whether the edge is exported as far as the edge alone decides (its
  // smooth and soft flags, whether it bounds a face); where it is met, it
  // must not be skipped as hidden either.
  bool IsEdgeKindExported(TSEdgeRef edge);
  bool FindEdgeColorMaterial(TSEdgeRef edge);
  // The record FindEdgeColorMaterial would push, in `record`.
  bool EdgeColorRecord(TSEdgeRef edge, CTsyMaterialRecord& record);

  // ---- Texture files (Textures.cpp) ----
  void LoadTextures();
  ostra_ustring WriteTextureFile(const CTsyMaterialRecord& record, const ostra_ustring& appearance);
  ostra_ustring TextureFileName(const CTsyMaterialRecord& record, const ostra_ustring& appearance);
  static CTsyPathParts SplitPath(const ostra_ustring& path);
  // The folder, ending in its separator, in which the texture files go: the
  // output's own folder (`writerFolder`, the folder the writer's
  // MakeTexturePath put in front of the name, where "\\" separates folders).
  ostra_ustring OutputFolder(const ostra_ustring& writerFolder) const;
  // Has the host write the record's texture to a new hidden file of this run
  // beside the output and puts it in place at once: at the wanted file name,
  // or, when a file of other bytes is there, at the first numbered name free
  // (a file there with the very same bytes is shared as it is). Returns the
  // file name the document refers to, or empty when the texture could not be
  // written (the appearance then goes without it).
  ostra_ustring PrepareTexture(const CTsyMaterialRecord& record, const ostra_ustring& appearance);
  // The run failed or was cancelled: the texture files it put in place go,
  // each only while it is still the file this run put there.
  void RemoveCreatedTextures();
  // Whether the output path names the image file `source` (a texture's
  // file name as the model gives it) wherever the host looks for it.
  bool IsOutputOf(const ostra_ustring& source) const;
  // Tells the user through the progress channel (UTF-8 text).
  void Warn(const std::string& text);

  // ---- Export entry helpers (TsyExporter.cpp) ----
  void ReadRenderingOptions();
  void ResetRunState();
  void ReleaseHostObjects();

  // ---- Members ----
  TSModelRef model = nullptr;
  TSRenderingOptionsRef renderingOptions = nullptr;
  ostra_ustring outputPath;
  CTsyFile* writer = nullptr;
  CTsyStats* stats = nullptr;
  ostra::utils::IProgressCallback* progress = nullptr;
  TSTextureWriterRef textureWriter = nullptr;
  std::uint32_t modelUnits = 0;
  double unitScale = 1.0;
  // "FrontColor", "BackColor", "ForegroundColor", "Red", "Green", "Blue".
  std::array<ostra_ustring, 6> specialColorNames;
  std::int32_t edgeDisplayMode = 1;
  std::int32_t edgeColorMode = 1;
  ostra_ustring progressMessage;

  bool reservedFlag = false;
  bool triangulateAllFaces = false;
  bool convertToYUp = false;
  bool exportEdges = false;
  bool exportDoubleSidedFaces = false;
  std::uint32_t units = 1;
  std::uint32_t geometryGroupingMode = 3;
  std::uint32_t exportTextureMaps = 1;
  std::uint32_t backFaceMode = 0;
  bool exportLooseEdgesOnly = false;
  bool colorByLayer = false;
  bool exportCameras = false;
  bool skipHiddenEntities = false;
  bool smoothVertexNormals = false;
  bool neverTriangulateFaces = false;
  bool useComponentInstancing = false;
  bool defineComponentsInPlace = false;
  bool writeTransforms = false;
  bool allowMirroredComponents = true;
  bool exportMaterialOverrides = true;
  bool edgesFromDisplaySettings = false;
  bool skipSnapshotInstances = false;
  bool mergeConnectedGeometry = true;

  std::vector<ostra::utils::Transformation> transformStack;
  std::vector<CTsyMaterialRecord> materialStack;
  std::vector<TSMaterialRef> edgeColorMaterials;
  // edgeColorMaterials by their RGBA (red in the high byte), for a lookup per edge.
  std::unordered_map<std::uint32_t, TSMaterialRef> edgeColorIndex;
  std::vector<CTsyLayerRecord> layerStack;
  // Entity lists none of whose edges IsEdgeKindExported passes, found by
  // the counting pass: the walk does not read their edges again.
  std::unordered_set<TSEntitiesRef> listsWithoutDrawnEdges;
  // Entity lists whose faces, and lists whose exported kinds of edges, the
  // counting pass found all on one layer and none hidden, with that: the
  // walk does not ask each face or edge again.
  std::unordered_map<TSEntitiesRef, CTsyElementState> listFaceElements;
  std::unordered_map<TSEntitiesRef, CTsyElementState> listEdgeElements;
  // Entity lists by the number of their faces the walk draws, from the
  // counting pass: a hint to the writer ahead of them.
  std::unordered_map<TSEntitiesRef, std::size_t> listFaceCounts;
  // The layer VisibleFlag met last and whether it is named "Layer0".
  TSLayerRef visibleFlagLayer = nullptr;
  bool visibleFlagLayerKnown = false;
  bool visibleFlagLayerDefault = false;
  // The layer LayerVisible answered for last, and its visibility.
  TSLayerRef visibleLayer = nullptr;
  bool visibleLayerKnown = false;
  bool visibleLayerValue = true;
  std::map<ostra_ustring, ostra_ustring> appearanceByMaterial;
  std::map<std::int32_t, ostra_ustring> appearanceByTexture;
  // Per definition key (DefinitionKey): 1 plain written, 2 mirrored written,
  // 4 contents inherit the material from above.
  std::map<ostra_ustring, std::uint32_t> definitionFlags;
  // DefinitionKey's answers with the definition's own name, and every key
  // handed out.
  struct CTsyDefinitionKey {
    ostra_ustring key;
    ostra_ustring hostName;
  };
  std::unordered_map<TSComponentDefinitionRef, CTsyDefinitionKey> definitionKeys;
  std::set<ostra_ustring> definitionKeysTaken;
  // The texture files this run put in place; and (below) every place this
  // run's textures take, theirs or shared (UTF-8).
  std::vector<ostra::utils::CPlacedFile> createdTextures;
  // The model file's path, and whether the output turned out to be one of
  // its texture images (the run then fails).
  ostra_ustring modelPath;
  bool outputIsInput = false;
  std::set<std::string> claimedTextures;
  std::uint32_t groupCounter = 0;
  std::map<ostra_ustring, std::uint32_t> instanceNameCounters;
  CTsyGeometryCollector collector;
  CTsyWriterNeeds writerNeeds;
  // The last pair of appearances asked of the writer's DrawsAlike, and its
  // answer (appearance names stay at one place for the run).
  const ostra_ustring* alikeFront = nullptr;
  const ostra_ustring* alikeBack = nullptr;
  bool alikeAnswer = false;
  // Lists of one face piece (ExportFaceOutline, ExportFaceTriangles), kept
  // to save their allocations; the collector copies what it keeps.
  struct CTsyPieceScratch {
    std::vector<TSEdgeRef> edges;
    std::vector<TSVertexRef> vertices;
    CTsyGeometryCollector::PointList points, uvs;
    CTsyGeometryCollector::VectorList normals;
    CTsyGeometryCollector::FlagList onOutline, smooth;
  };
  CTsyPieceScratch pieceScratch;
  // The pieces being made stand for both sides of their face or image
  // (writers that write both sides at once). Set for a scope only.
  bool piecesBothSides = false;
  struct CTsyBothSidesScope {
    bool& flag;
    explicit CTsyBothSidesScope(bool& flag) : flag(flag) { flag = true; }
    ~CTsyBothSidesScope() { flag = false; }
  };
  // The records of a face's two sides, refilled for every face.
  CTsyMaterialRecord faceSideRecords[2];
  std::array<CTsyMaterialRecord, 6> specialFallbacks;
  // The record an edge of its own colour is drawn with, refilled per edge.
  CTsyMaterialRecord edgeRecord;
  std::unordered_map<TSMaterialRef, CTsyMaterialFacts> materialFacts;
  // The material MaterialFacts answered for last.
  TSMaterialRef lastFactsMaterial = nullptr;
  CTsyMaterialFacts* lastFacts = nullptr;
  // Records registered before, by material and texture id, with their
  // appearance (a value of appearanceByMaterial or appearanceByTexture);
  // the name is checked on every hit.
  struct CTsyRegistered {
    TSMaterialRef material = nullptr;
    std::int32_t textureId = 0;
    ostra_ustring name;
    const ostra_ustring* appearance = nullptr;
  };
  std::unordered_map<std::uint64_t, CTsyRegistered> registered;
  // The two records registered last, newest first.
  const CTsyRegistered* lastRegistered[2] = {};
};
