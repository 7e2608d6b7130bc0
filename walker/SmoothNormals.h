// Smooth vertex normals of the face export: the sums of face normals around
// a vertex, with face normals asked of the host once per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/TessaryAPI.h"
#include "support/Geometry.h"

// Sums of unit face normals around a vertex: starting from a face, every face
// reached through the vertex's smooth edges counts once (the faces of a
// smooth fan). The walk visits the vertex's edges lowest index first and is
// iterative, so a vertex with any number of edges costs time proportional to
// its edges and their faces. One walk answers every face it reaches (the
// same set of normals, added in the order of the first face's walk); fans of
// vertices with many edges are kept for the run and the last few small ones
// are kept too, so the faces around the apex of a cone cost one walk.
class CTsySmoothNormals {
public:
  enum class Outcome {
    kSum,         // `sum` holds the fan's sum
    kNoEdges,     // the vertex reports no edges
    kUnreadable,  // the vertex's edges could not be read
  };

  CTsySmoothNormals();
  ~CTsySmoothNormals();
  CTsySmoothNormals(const CTsySmoothNormals&) = delete;
  CTsySmoothNormals& operator=(const CTsySmoothNormals&) = delete;

  Outcome Accumulate(TSVertexRef vertex, TSFaceRef face, ostra::utils::Vector3d& sum);
  // FaceUnitNormal(face), asked of the host once per run: the host derives
  // it from the whole outer loop, and a large face is met at every one of
  // its corners and at the corners of its neighbours.
  ostra::utils::Vector3d FaceNormal(TSFaceRef face);
  // Forgets every kept fan and face normal; call between runs.
  void Clear();

  // Vertices with at least this many edges keep their fan.
  static constexpr std::size_t kKeptFanEdges = 16;
  // The fans of this many vertices met last are kept too, so the faces
  // around one vertex, which mostly come one after another, build it once.
  static constexpr std::size_t kRecentFans = 16;

private:
  struct Fan;
  Outcome BuildFan(TSVertexRef vertex, Fan& fan);
  ostra::utils::Vector3d Walk(Fan& fan, std::uint32_t start, bool keep);

  // The fan of `vertex`, from the kept or recent ones or built afresh in the
  // oldest recent slot; null when the outcome is not kSum.
  Fan* FindOrBuildFan(TSVertexRef vertex, Outcome& outcome);

  // The local id of `face` in `fan`, or kNoFace.
  static std::uint32_t FaceId(const Fan& fan, TSFaceRef face);
  static constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;
  // Fans with up to this many faces find a face's id by searching them.
  static constexpr std::uint32_t kSearchedFaces = 16;

  // Every sum found in the run for a vertex with fewer than kKeptFanEdges
  // edges (the others keep their fan): per vertex a chain of the sets of
  // faces one walk reached, with their sum, open-addressed by the vertex
  // reference. A mesh whose faces come in no order meets a vertex again long
  // after its fan left the recent ones; the answer then costs a look-up, not
  // a new fan.
  struct AnsweredSet {
    ostra::utils::Vector3d sum;
    std::uint32_t firstFace;  // into answerFaces
    std::uint32_t faceCount;
    std::uint32_t next;  // the vertex's next set, or kNoAnswer
  };
  struct AnswerSlot {
    TSVertexRef vertex = nullptr;
    std::uint32_t first = 0;
  };
  static constexpr std::uint32_t kNoAnswer = 0xFFFFFFFFu;
  // The slot of `vertex` (vertex null when it has none); with `adding`, the
  // table is first made ready for one more.
  AnswerSlot& AnswerSlotOf(TSVertexRef vertex, bool adding);
  // Keeps the faces the last walk of `fan` reached, with their sum.
  void Remember(TSVertexRef vertex, const Fan& fan, const ostra::utils::Vector3d& sum);
  std::vector<AnswerSlot> answerSlots;
  std::size_t answeredVertices = 0;
  std::vector<AnsweredSet> answeredSets;
  std::vector<TSFaceRef> answerFaces;

  std::unordered_map<TSVertexRef, std::unique_ptr<Fan>> kept;
  // The run's face normals, open-addressed by the face reference (a null
  // face marks a free slot): every face of a big mesh is looked up at each
  // of its corners, and one probe in one array costs far less than a node
  // per face.
  struct FaceNormalSlot {
    TSFaceRef face = nullptr;
    ostra::utils::Vector3d normal;
  };
  std::vector<FaceNormalSlot> faceNormals;
  std::size_t faceNormalCount = 0;
  unsigned faceNormalBits = 0;
  // Recently built small fans (null vertex: slot empty), replaced in turn.
  std::unique_ptr<Fan> recent[kRecentFans];
  TSVertexRef recentVertices[kRecentFans] = {};
  std::size_t recentNext = 0;
};

// The unit normal of a face (TSFaceGetNormal, normalised; (0, 0, 0) when the
// call fails or the normal has no length).
ostra::utils::Vector3d FaceUnitNormal(TSFaceRef face);
