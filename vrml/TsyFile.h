// The abstract output writer the model walker and the geometry collector
// drive. The walker never writes text itself; an implementation turns these
// calls into one document (CVRMLFile writes VRML 2.0).
//
// The virtual operations below are in their fixed slot order; do not reorder
// them. Arguments named "ignored" are not looked at by the VRML writer, but
// the walker passes them and another writer may use them.
#pragma once

#include <cstdint>
#include <span>

#include "support/Geometry.h"
#include "support/UString.h"

class CTsyFile {
public:
  using Point = ostra::utils::Point3d;
  using Vector = ostra::utils::Vector3d;
  using Transformation = ostra::utils::Transformation;

  // Slot 0.
  virtual ~CTsyFile() {}

  // Slot 1. Opens the output at `path` and writes the document head.
  // `unitsName` is ignored; `unitsFactor` is model inches per output unit.
  // False when the file cannot be opened.
  virtual bool Open(const ostra_ustring& path, const ostra_ustring& unitsName, float unitsFactor) = 0;

  // Slot 2. Closes the output; a cancelled one is dropped (CVRMLFile leaves
  // the output path as it was). False when no file was open (CVRMLFile also
  // answers false when any write or the close failed).
  virtual bool Close(bool cancelled) = 0;

  // Slot 3. Removes what this run created and has not put in place (after
  // Close, for a cancelled or failed run); never a file that was there
  // before. Returns 0 on success, else the platform's error code.
  virtual int RemoveFile() = 0;

  // Slot 4. Opens a group. `transformation` may be null (none). `visible` is
  // ignored. False (and nothing written) when no file is open.
  virtual bool BeginGroup(const ostra_ustring& name, const Transformation* transformation, bool visible) = 0;

  // Slot 5. Closes the group opened last.
  virtual void EndGroup() = 0;

  // Slot 6. Starts the body of component definition (`definitionName`,
  // `mirrored`). `flag` is always true and ignored. The base answers false.
  virtual bool BeginComponentDefinition(const ostra_ustring& definitionName, bool mirrored, bool flag) {
    (void)definitionName;
    (void)mirrored;
    (void)flag;
    return false;
  }

  // Slot 7. Ends the body started by BeginComponentDefinition; called only
  // when that returned true. The base does nothing.
  virtual void EndComponentDefinition() {}

  // Slots 8 and 9. Bracket each set of geometry the collector writes.
  virtual void BeginGeometryGroup() = 0;
  virtual void EndGeometryGroup() = 0;

  // Slot 10. One edge segment from `start` to `end` in the appearance
  // `appearanceName` (registered before with AddMaterial). `flag` is ignored.
  // False when nothing was written.
  virtual bool WriteEdge(const Point& start, const Point& end, bool flag, const ostra_ustring& appearanceName) = 0;

  // Slot 11. Unused; answers false.
  virtual bool WriteReserved() = 0;

  // Slot 12. One face piece: a polygon through `points` (convex or not) in
  // the appearance `appearanceName`. `textureCoords` holds (u, v, ignored)
  // per point and must have at least as many entries as `points` when the
  // appearance is textured. `front`, `normals`, `edgeOnOutline`,
  // `edgeSmooth`, `visible`, `pieceCount` and `pieceNumber` are ignored.
  // False when nothing was written.
  virtual bool WriteFace(bool front, bool convex, std::span<const Point> points,
                         std::span<const Point> textureCoords, std::span<const Vector> normals,
                         std::span<const bool> edgeOnOutline, std::span<const bool> edgeSmooth, bool visible,
                         const ostra_ustring& appearanceName, std::uint32_t pieceCount,
                         std::uint32_t pieceNumber) = 0;

  // Slot 13. One viewpoint. `fieldOfView` is in degrees; `height` is the
  // orthographic frustum height, used when `perspective` is false. `width`,
  // `nearValue` and `farValue` are ignored. Answers true.
  virtual bool WriteViewpoint(const ostra_ustring& description, bool perspective, const Point& eye,
                              const Point& target, const Vector& up, double fieldOfView, double width,
                              double height, double nearValue, double farValue) = 0;

  // Slot 14. Opens a component instance of (`definitionName`, `mirrored`).
  // `transformation` may be null. `instanceName` and `visible` are ignored.
  // The base answers false.
  virtual bool BeginComponentInstance(const ostra_ustring& instanceName, const Transformation* transformation,
                                      const ostra_ustring& definitionName, bool mirrored, bool visible) {
    (void)instanceName;
    (void)transformation;
    (void)definitionName;
    (void)mirrored;
    (void)visible;
    return false;
  }

  // Slot 15. Closes the instance opened last. The base does nothing.
  virtual void EndComponentInstance() {}

  // Slot 16. Registers the appearance `name` before any edge or face uses
  // it. Only `diffuseColor` (0..1) and `textureUrl` (null or empty: none)
  // are used; `flag`, `color1`, `color3` and `opacity` are ignored.
  // Answers true.
  virtual bool AddMaterial(const ostra_ustring& name, bool flag, const Vector& color1, const Vector& diffuseColor,
                           const Vector& color3, double opacity, const ostra_ustring* textureUrl) = 0;

  // Slot 17. Sets `out` to a new unique appearance name for `materialName`
  // ("TEX_" prefix when `textured`, "COL_" otherwise) and returns `out`.
  virtual ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring& materialName, bool textured) = 0;

  // Slot 18. Sets `out` to the path of the texture image `textureFileName`
  // beside the output (a leading "TEX_" dropped, extension normalized) and
  // returns `out`.
  virtual ostra_ustring& MakeTexturePath(ostra_ustring& out, const ostra_ustring& textureFileName) = 0;

  // Slot 19. Whether WriteFace looks at its `normals`. A writer that answers
  // false may be handed empty normal lists, which spares the walker asking
  // for face normals nobody reads. The normals the walker hands over are
  // each corner's face normal; a writer that wants them smooth answers true
  // to SmoothsNormals. The base answers true.
  virtual bool UsesVertexNormals() const { return true; }

  // Slot 20. Whether WriteFace looks at `textureCoords` when the appearance
  // has no texture. A writer that answers false may be handed empty lists
  // for such faces, which spares the walker working them out. The base
  // answers true.
  virtual bool UsesUntexturedCoordinates() const { return true; }

  // Slot 21. Whether a write has failed since Open: the rest of the document
  // would be lost, so the walk stops at the next entity. The base answers
  // false.
  virtual bool HasWriteError() const { return false; }

  // Slot 22. Whether a face whose two sides take one appearance may be
  // handed once, through WriteFaceBothSides, instead of once per side. The
  // base answers false.
  virtual bool WritesBothSidesAtOnce() const { return false; }

  // Slot 23. One face piece seen from both sides, in the winding, texture
  // coordinates, normals and edge-smooth flags of its front. The base writes
  // it as WriteFace of a front piece.
  virtual bool WriteFaceBothSides(bool convex, std::span<const Point> points, std::span<const Point> textureCoords,
                                  std::span<const Vector> normals, std::span<const bool> edgeSmooth,
                                  const ostra_ustring& appearanceName, std::uint32_t pieceCount,
                                  std::uint32_t pieceNumber) {
    return WriteFace(true, convex, points, textureCoords, normals, {}, edgeSmooth, true, appearanceName, pieceCount,
                     pieceNumber);
  }

  // Slot 24. Whether the writer wants a group's face pieces and edges in
  // connected sets (the order its output follows). A writer that answers
  // false is handed them in the order they were collected, which spares the
  // collector ordering them. The base answers true.
  virtual bool WantsConnectedSets() const { return true; }

  // Slot 25. Whether two registered appearances look alike in the output, so
  // that a face whose sides take them may be handed once, through
  // WriteFaceBothSides, in the appearance of its front. Asked only of a
  // writer that writes both sides at once. The base answers whether the
  // names are equal.
  virtual bool DrawsAlike(const ostra_ustring& front, const ostra_ustring& back) { return front == back; }

  // Slot 26. Whether the writer works out smooth normals itself. The walker
  // then hands every corner of a piece its face's own unit normal and makes
  // entry k of the edge-smooth flags that of the side from corner k to
  // corner k+1 (and all false when it is not to smooth at all); the writer
  // joins the corners around a point across smooth sides. The pieces of one
  // face come one after another, numbered from 1. The base answers false.
  virtual bool SmoothsNormals() const { return false; }

  // Slot 27. A hint ahead of an entity list's faces: about `faces` faces
  // follow, each handed as one piece per side or more. A writer that
  // gathers them may make its room once. The base ignores it.
  virtual void ExpectFaces(std::size_t faces) { (void)faces; }

  // Slot 28. A hint before anything is written: every point the walk will
  // hand over lies in the box from `low` to `high`, taken in the frame of
  // the document's root (a point of a definition body in the frame of the
  // instances that place it). Not given for a model without points. A
  // writer may choose the digits of its numbers by the model's size. The
  // base ignores it.
  virtual void ExpectExtent(const Point& low, const Point& high) {
    (void)low;
    (void)high;
  }

  // Slot 29. A hint given before ExpectExtent: the points inside the
  // Transforms the walk will write move, once those are applied, by up to
  // `spread` times the rounding of a point (a Transform's scale multiplies
  // it, its translation's rounding adds to it); 1 when there are none. The
  // base ignores it.
  virtual void ExpectRoundingSpread(double spread) { (void)spread; }
};
