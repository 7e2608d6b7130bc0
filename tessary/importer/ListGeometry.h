// The vertices, faces and edges of one entity list, made from the meshes
// the import library read for it.
#pragma once

#include "FaceColours.h"
#include "FlatFaces.h"
#include "ModelStore.h"
#include "Topology.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct aiMesh;

namespace tessary {

// Two faces that meet at less than this angle (between their normals) join
// smoothly when the mesh gives no normals of its own: tessellated round
// surfaces of 12 or more segments per turn (30 degrees) read as smooth,
// while 45-degree bevels and square corners stay creases.
inline constexpr double kCreaseAngleDegrees = 35.0;
// A mesh's own normals count as continuous across an edge when the normals
// the two faces give each end differ by less than this angle.
inline constexpr double kNormalToleranceDegrees = 1.0;

// One mesh placed in the list, with what it becomes.
struct MeshPlacement {
  const aiMesh* mesh = nullptr;
  FlatFaces* flat = nullptr;  // the mesh's faces, when not its own
  Index material = kNone;  // the faces' front material
  bool storeUVQ = false;   // keep the mesh's texture coordinates per corner
  bool useNormals = true;  // false: the mesh's normals say nothing of smoothness
  bool vertexColours = false;                 // colour the faces by the mesh's first colour set
  const std::uint8_t* faceColours = nullptr;  // else by these: red, green, blue, alpha per mesh face
};

// Builds lists one after another, reusing its working memory.
class ListGeometry {
 public:
  // Appends the geometry of the meshes to the model as the list's vertices,
  // faces and edges (the list must be the last one given geometry):
  // - vertices at the same position (exactly, -0 and +0 alike) become one,
  //   across all the meshes, so faces share edges;
  // - polygons become faces as they are; corners that repeat a vertex are
  //   cut out (a loop that comes back to a vertex makes a loop of its own),
  //   and loops with fewer than 3 corners or no area are dropped; of the
  //   loops one polygon is cut into, one that lies inside another is a hole
  //   in it (a keyhole ring written as one polygon stays a ring), the others
  //   are faces of their own;
  // - an edge between exactly two faces that run it in opposite directions
  //   is soft and smooth where the normals are continuous across it (see
  //   the constants above);
  // - line primitives become loose edges, unless a face already runs along
  //   the pair.
  // - a face of a mesh with colours records its colour (see Colours()).
  // A mesh's flat faces are given back once they have been read.
  // False, with the reason in error, when a coordinate is not a finite
  // number or the model would outgrow its 31-bit indices.
  bool Build(Model& model, Index list, std::span<const MeshPlacement> meshes, std::string& error);

  // The colours of the faces built so far: the mean of the corners' colours
  // (or the face's own), multiplied by the colour of the face's material;
  // none on a textured face.
  FaceColourRecord& Colours() { return colours_; }

 private:
  struct Corner {
    Index vertex;  // in the list
    Index source;  // mesh vertex, numbered across the list's meshes
  };
  // A welded position: its hash's high half, and its vertex in the list,
  // whose coordinates are compared when the halves agree.
  struct WeldSlot {
    std::uint32_t tag;
    Index vertex;
  };
  struct Seen {
    std::uint32_t stamp;
    Index position;
  };

  void ResetWeld(std::size_t vertices);
  Index Weld(Model& model, Index firstVertex, float x, float y, float z);
  void AddPolygon(Model& model, const EntityList& list, const MeshPlacement& placement,
                  Index sourceBase, const unsigned* indices, unsigned count);
  // A face of the loops, the outer one first.
  void AddFace(Model& model, const EntityList& list, const MeshPlacement& placement,
               Index sourceBase, std::span<const std::span<const Corner>> loops);
  void AddFace(Model& model, const EntityList& list, const MeshPlacement& placement,
               Index sourceBase, std::span<const Corner> corners) {
    const std::span<const Corner> loops[1] = {corners};
    AddFace(model, list, placement, sourceBase, loops);
  }
  // The faces of the pieces one polygon was cut into.
  void AddPieces(Model& model, const EntityList& list, const MeshPlacement& placement,
                 Index sourceBase);
  void KeepPiece(std::size_t start);
  bool Contains(const Model& model, const EntityList& list, std::size_t outer,
                std::size_t inner) const;
  void ColourFace(const Model& model, const MeshPlacement& placement, Index sourceBase,
                  std::span<const std::span<const Corner>> loops, Index face);
  static Index NextCorner(const Model& model, Index face, Index corner);
  void MarkSmoothEdges(Model& model, const EntityList& list);
  // Whether the edge along which face B's corner B follows face A's corner
  // A (kNone when the list has no normals of its own) is smooth.
  bool Smooth(const Model& model, Index faceA, Index cornerA, Index faceB, Index cornerB) const;

  std::vector<WeldSlot> weld_;
  std::size_t weldMask_ = 0;
  std::vector<Index> meshVertex_;  // mesh vertex -> list vertex
  std::vector<Seen> seen_;         // per list vertex, while cutting a polygon
  std::uint32_t stamp_ = 0;
  std::vector<Corner> polygon_;
  // The loops of a polygon that came back to a vertex it passed.
  struct Piece {
    std::size_t first = 0, count = 0;  // in pieceCorners_
    double normal[3] = {0, 0, 0};      // Newell's, twice the area long
    double low[2] = {0, 0}, high[2] = {0, 0};  // projected bounds
    std::size_t parent = 0;            // the piece it lies in, or itself
    bool hole = false;
  };
  std::vector<Corner> pieceCorners_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> pieceOrder_;
  std::vector<std::span<const Corner>> faceLoops_;
  int axisU_ = 0, axisV_ = 1;  // the plane the pieces are compared in
  std::vector<Index> cornerSource_;  // per list corner
  std::vector<float> normals_;       // 3 per source vertex; zero: none
  std::vector<float> faceNormals_;   // 3 per list face
  std::vector<Index> lines_;         // list vertex pairs
  std::vector<Index> edgeFace_, edgeCorner_;
  std::vector<std::uint8_t> edgeUses_;
  EdgeTable edgeTable_;
  FaceColourRecord colours_;
  std::size_t meshFace_ = 0;  // the mesh's face being added
  Index firstCorner_ = 0;  // of the list being built
  Index firstFace_ = 0;
};

}  // namespace tessary
