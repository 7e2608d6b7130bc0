// CVRMLFile: the VRML 2.0 implementation of CTsyFile.
//
// One object writes one document at a time, from Open to Close, as UTF-8
// text. Lines are not indented. Numbers are written with "." as the decimal
// point whatever the process locale, and never as nan or inf (such a value is
// written as 0). Names after DEF and USE are always valid, unique VRML
// identifiers.
//
// The document is written to a new file of its own in the output's folder,
// which replaces what is at the output path (nothing, a regular file or a
// symbolic link) only when Close finds it whole; an output path that is a
// folder, device, FIFO or socket is refused at Open. A cancelled or failed
// document is dropped and the output path left as it was.
//
// The compact form (SetCompactGeometry) keeps the same grouping nodes,
// definitions, viewpoints and appearance names, but gathers the face pieces
// and edge segments of each group or definition body and writes them, when
// the next node starts or the body ends, as one Shape per appearance and
// side: an IndexedFaceSet whose points, normals and texture coordinates are
// each written once and indexed, and one IndexedLineSet per edge appearance,
// whose own appearance sets emissiveColor so that unlit lines show their
// colour. Material opacity below 1 becomes transparency.
//
// Numbers: the default form writes points, texture coordinates,
// translations, scales and viewpoint positions with three decimals. The
// compact form writes points (and translations and viewpoint positions) with
// the decimals the model's size needs (DecimalsForSize of the diagonal of
// the box ExpectExtent gives, divided by the spread ExpectRoundingSpread
// gives), never fewer than three, normals and texture coordinates with six
// (a normal's direction within 9e-7 radians, a texture coordinate within
// 7.1e-7 of the unit square) and scales with at least nine. SetPrecision
// gives points, texture coordinates, translations, scales and viewpoint
// positions a chosen number of decimals in either form. Colours,
// transparency and rotations keep theirs. Every number drops its trailing
// zeros, as before.
//
// Write failures: output is buffered and every write to the file is checked.
// After a failed write the rest of the document is dropped, HasWriteError()
// turns true and Close() answers false, so a truncated file never takes the
// place of a good one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vrml/CompactShapes.h"
#include "vrml/Names.h"
#include "vrml/TextOutput.h"
#include "vrml/TsyFile.h"

class CVRMLFile : public CTsyFile {
public:
  // Resets the statistics object (GetVRMLStats()).
  CVRMLFile();
  CVRMLFile(const CVRMLFile&) = delete;
  CVRMLFile& operator=(const CVRMLFile&) = delete;
  // Drops a document still open, as Close(true).
  ~CVRMLFile() override;

  // Writes "#VRML V2.0 utf8" and, when the orientation flag is set or
  // `unitsFactor` is not 1, the head of the root Transform (a turn from z-up
  // to y-up, and a scale of 1 / unitsFactor when that is not 1). A factor of
  // 0 or one that is not finite is taken as 1. Resets the statistics object
  // first, also when the file cannot be opened.
  bool Open(const ostra_ustring& path, const ostra_ustring& unitsName, float unitsFactor) override;
  // Sends the rest of the document to the file and puts it at the output
  // path; `cancelled` drops it instead. Empties the name registry and the
  // appearance and definition tables. Writes no text. False when no file was
  // open or when any write, the close or the final rename failed (the path
  // then keeps what it had).
  bool Close(bool cancelled) override;
  // Drops the document of this run when it is still open (as Close(true));
  // never removes the file at the output path. Always 0.
  int RemoveFile() override;

  // The first group (depth 0) is the model's root and writes nothing; deeper
  // groups write a Group or Transform node holding a Group named
  // GRP_<name>. The last EndGroup closes the root Transform.
  bool BeginGroup(const ostra_ustring& name, const Transformation* transformation, bool visible) override;
  void EndGroup() override;

  // The body of a definition. Right after the BeginComponentInstance that
  // defined the name it continues that DEF; otherwise the body is written
  // inside an unshown Switch under its DEF name, so later USEs find it.
  bool BeginComponentDefinition(const ostra_ustring& definitionName, bool mirrored, bool flag) override;
  void EndComponentDefinition() override;

  void BeginGeometryGroup() override {}
  void EndGeometryGroup() override {}

  bool WriteEdge(const Point& start, const Point& end, bool flag, const ostra_ustring& appearanceName) override;
  bool WriteReserved() override { return false; }
  // A name never given to AddMaterial writes the Shape without appearance.
  // A textured appearance with fewer texture coordinates than points writes
  // no texture coordinates.
  bool WriteFace(bool front, bool convex, std::span<const Point> points, std::span<const Point> textureCoords,
                 std::span<const Vector> normals, std::span<const bool> edgeOnOutline,
                 std::span<const bool> edgeSmooth, bool visible, const ostra_ustring& appearanceName,
                 std::uint32_t pieceCount, std::uint32_t pieceNumber) override;
  // The description is written as a VRML string any reader takes
  // (vrml::AppendVrmlString). A field of view that is not a positive finite
  // number of degrees is taken as 45 degrees. An up vector that is zero or
  // along the view direction is replaced by the model's up, z (y when the
  // camera looks along z); a camera whose eye is its target keeps the
  // default orientation.
  bool WriteViewpoint(const ostra_ustring& description, bool perspective, const Point& eye, const Point& target,
                      const Vector& up, double fieldOfView, double width, double height, double nearValue,
                      double farValue) override;

  // Writes a Group or Transform node whose child is the definition's Group:
  // "DEF CMP_<name> " (the body follows) the first time for (definitionName,
  // mirrored), "USE CMP_<name>" afterwards.
  bool BeginComponentInstance(const ostra_ustring& instanceName, const Transformation* transformation,
                              const ostra_ustring& definitionName, bool mirrored, bool visible) override;
  void EndComponentInstance() override;

  // Stores (replaces) the appearance: the next Shape using it defines it.
  // A name that is not a valid identifier is written under a sanitized,
  // unique one.
  bool AddMaterial(const ostra_ustring& name, bool flag, const Vector& color1, const Vector& diffuseColor,
                   const Vector& color3, double opacity, const ostra_ustring* textureUrl) override;
  ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring& materialName, bool textured) override;
  // Output directory + "/" + the name without a leading "TEX_", extension
  // normalized (vrml::NormalizeTextureExtension). With an output path that
  // has no directory, the bare name (beside the output). The compact form
  // names a PNG in place of a BMP or TIFF.
  ostra_ustring& MakeTexturePath(ostra_ustring& out, const ostra_ustring& textureFileName) override;
  // Default VRML face sets are written without normals: viewers derive
  // them. Compact ones carry normals smoothed across the smooth sides of
  // each face set.
  bool UsesVertexNormals() const override { return compact; }
  bool SmoothsNormals() const override { return compact; }
  // Texture coordinates are written only for appearances with a texture.
  bool UsesUntexturedCoordinates() const override { return false; }

  // Face sets are written "solid TRUE" when set (default false).
  void SetDoubleSidedFaces(bool value) { solid = value; }
  // Turns the document from z-up to y-up (default false).
  void SetUseVrmlOrientation(bool value) { useVrmlOrientation = value; }
  // Writes the compact form of the document (default false).
  void SetCompactGeometry(bool value) { compact = value; }
  // The decimals of points, texture coordinates, translations, scales and
  // viewpoint positions, 0..vrml::kMaxPrecision, in either form; negative
  // (the default): each form's own (see above). Takes effect at Open.
  void SetPrecision(int decimals) { chosenPrecision = decimals; }
  // Compact documents choose the decimals of their points by the model's
  // size.
  void ExpectExtent(const Point& low, const Point& high) override;
  void ExpectRoundingSpread(double spread) override;
  // The diagonal of the box ExpectExtent gave since the last Open; negative
  // when none came.
  double ModelDiagonal() const { return modelDiagonal; }
  // The decimals points are written with in this document.
  int PointDecimals() const { return pointDecimals; }
  // How far rounding moved the farthest point of a face or edge written in
  // the default form since the last Open (0 in the compact form).
  double LargestPointShift() const { return std::sqrt(largestShiftSquared); }
  // vrml::DecimalsForSize (vrml/ModelDecimals.h): the fewest decimals that
  // keep every point of a model `diagonal` across within a millionth of it.
  static int DecimalsForSize(double diagonal);

  // Compact documents write a face whose sides share an appearance as one
  // set seen from both sides (solid FALSE).
  bool WritesBothSidesAtOnce() const override { return compact; }
  // Two appearances of one colour, opacity and texture look alike (the
  // default front and back colours of a model that gives both one colour).
  bool DrawsAlike(const ostra_ustring& front, const ostra_ustring& back) override;
  // Compact documents gather each group's pieces by appearance: the order
  // they come in decides only the order of their points.
  bool WantsConnectedSets() const override { return !compact; }
  // Compact documents size the next face set's lists for them.
  void ExpectFaces(std::size_t faces) override {
    if (compact) compactShapes.ExpectFaces(faces);
  }
  bool WriteFaceBothSides(bool convex, std::span<const Point> points, std::span<const Point> textureCoords,
                          std::span<const Vector> normals, std::span<const bool> edgeSmooth,
                          const ostra_ustring& appearanceName, std::uint32_t pieceCount,
                          std::uint32_t pieceNumber) override;

  // A write or the close failed since the last Open.
  bool HasWriteError() const override { return output.Failed(); }
  // The system's reason (an errno value) why the last Open, a write since or
  // Close failed: the first one met. 0 when none failed.
  int ErrorNumber() const { return pathError != 0 ? pathError : output.Error(); }
  bool IsOpen() const { return open; }
  // The text before the last "/" of the output path (or, without one, the
  // last "\\"); empty without either.
  const ostra_ustring& OutputDirectory() const { return outputDirectory; }

  // Writes "translation", the optional "rotation" and "scale" lines of a
  // Transform node whose head the caller wrote.
  void WriteTransformFields(const Transformation& transformation);

private:
  struct AppearanceRecord {
    ostra_ustring name;
    std::string defName;  // UTF-8 identifier written after DEF / USE
    std::string useLine;  // "appearance USE <defName>\n"
    Vector diffuseColor;
    double opacity = 1.0;  // 0..1
    ostra_ustring textureUrl;
    bool defined = false;
    // The appearance of compact line sets in this colour, made on first use.
    std::string lineDefName;
    bool lineDefined = false;
  };
  struct DefinitionRecord {
    ostra_ustring names[2];  // index 0 plain, 1 mirrored
    bool defined[2] = {false, false};
  };

  void WriteNodeHead(const Transformation* transformation);
  // The record registered under `appearanceName`, or null.
  AppearanceRecord* FindAppearance(const ostra_ustring& appearanceName);
  // Compact form: writes the gathered shapes of the scope that ends or
  // gives way to a node, and forgets them.
  void FlushCompact();
  // `coordName`: the DEF name of the set's Coordinate node when a later set
  // uses it, or of the earlier set's node it uses (`useCoord`); empty: none.
  void WriteCompactFaceSet(const vrml::CompactFaceSet& set, const std::string& coordName, bool useCoord);
  // `coordName`: the face set's Coordinate node the line set uses, with
  // `coordIndex` into it; empty: its own points and coordIndex.
  void WriteCompactLineSet(const vrml::CompactLineSet& set, const std::string& coordName,
                           const std::vector<std::int32_t>& coordIndex);
  // Writes "appearance DEF ..." or "appearance USE ..."; null when the name
  // was never registered (nothing written).
  const AppearanceRecord* WriteAppearance(const ostra_ustring& appearanceName, bool forEdge);
  const ostra_ustring& DefinitionName(const ostra_ustring& definitionName, bool mirrored);
  // Axis and angle (as a float) at precision 6, then a line break; with
  // FineRotations a Transform's with at least nine decimals.
  // `placesPoints`: a Transform's rotation, not a viewpoint's orientation.
  // The compact form and a chosen precision write those finely.
  bool FineRotations() const { return compact || chosenPrecision >= 0; }
  void PutRotation(const Vector& axis, double angle, bool placesPoints);
  void PutText(const ostra_ustring& text);
  // The text inside the quotes of a VRML string (vrml::AppendVrmlString).
  void PutEscapedText(const ostra_ustring& text);
  void ResetTables();

  bool open = false;
  int pathError = 0;  // the last Open's path cannot be a file name
  ostra_ustring path;
  float unitsFactor = 1.0f;
  ostra_ustring outputDirectory;
  bool outputHasDirectory = false;  // the path had a separator
  bool solid = false;
  bool useVrmlOrientation = false;
  bool compact = false;
  int chosenPrecision = -1;
  double modelDiagonal = -1.0;
  double roundingSpread = 1.0;  // ExpectRoundingSpread's
  // The decimals of this document's numbers, by kind (ChooseDecimals).
  int pointDecimals = 3;
  int uvDecimals = 3;
  int scaleDecimals = 3;
  // Sets the decimals above from the form, the chosen precision and the
  // model's size.
  void ChooseDecimals();
  // Default form: notes how far writing `p` with pointDecimals moves it.
  void NoteShift(const Point& p) {
    const auto shift = [this](double v) {
      const double scaled = v * decimalScale;
      return (std::nearbyint(scaled) - scaled) / decimalScale;
    };
    const double x = shift(p.x), y = shift(p.y), z = shift(p.z);
    largestShiftSquared = std::max(largestShiftSquared, x * x + y * y + z * z);
  }
  double decimalScale = 1000.0;  // 10^pointDecimals
  double largestShiftSquared = 0.0;
  vrml::CTextOutput output;
  vrml::NameRegistry nameRegistry;
  std::map<ostra_ustring, AppearanceRecord> appearances;
  // The entry of `appearances` met last: shapes of one appearance mostly
  // come in runs.
  const ostra_ustring* lastAppearanceName = nullptr;
  AppearanceRecord* lastAppearance = nullptr;
  // Entries found before, by the address of the name they were asked for
  // with (callers mostly pass the same kept strings); checked by name.
  std::unordered_map<const ostra_ustring*, AppearanceRecord*> appearanceByAddress;
  // The last DrawsAlike question and its answer: a face's two sides mostly
  // ask what the face before asked.
  struct AlikeAnswer {
    const ostra_ustring* frontName = nullptr;  // as asked
    const ostra_ustring* backName = nullptr;
    const AppearanceRecord* front = nullptr;
    const AppearanceRecord* back = nullptr;
    bool alike = false;
  } lastAlike;
  // "0\n1\n2\n..." and where the first k entries end, for coordIndex lists.
  std::string indexText;
  std::vector<std::size_t> indexEnds{0};
  std::map<ostra_ustring, DefinitionRecord> definitions;
  std::uint32_t depth = 0;

  bool rootTransform = false;
  // BeginComponentInstance has written "DEF <name> " and waits for the body.
  bool definitionPending = false;
  ostra_ustring pendingDefinition;
  bool pendingMirrored = false;
  // Per open definition body: true when it sits inside an unshown Switch.
  std::vector<bool> definitionInSwitch;
  std::string utf8Scratch;
  vrml::CCompactShapes compactShapes;
  // Per face set of a flush: the earlier set whose points it has (or
  // kOwnPoints), and the name of its Coordinate node when one is shared.
  static constexpr std::size_t kOwnPoints = ~std::size_t{0};
  std::vector<std::size_t> coordSource;
  std::vector<std::string> coordNames;
  // Per face set: the hash of its list of points and its place, sorted, so
  // that only sets of one hash are compared.
  std::vector<std::pair<std::uint64_t, std::size_t>> pointListHashes;
  // Per line set of a flush: its coordIndex into the first face set's
  // points when that has all its ends.
  std::vector<std::vector<std::int32_t>> lineCoordIndex;
};
