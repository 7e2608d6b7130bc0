// CTsySmoothNormals: fans of faces around a vertex, walked without
// recursion, and the run's face normals.
#include "walker/SmoothNormals.h"

#include <algorithm>
#include <iterator>

#include "support/MixBits.h"

using ostra::utils::Vector3d;

Vector3d FaceUnitNormal(TSFaceRef face) {
  TSVector3D normal{0.0, 0.0, 0.0};
  if (face != nullptr) TSFaceGetNormal(face, &normal);
  return ostra::utils::Normalized(Vector3d{normal.x, normal.y, normal.z});
}

struct CTsySmoothNormals::Fan {
  // Faces met on the vertex's edges, in order of first meeting.
  std::vector<TSFaceRef> faces;
  // Their ids by face, for fans with many faces only (a few are searched).
  std::unordered_map<TSFaceRef, std::uint32_t> faceIds;
  bool mapped = false;
  // Per vertex edge: smooth flag and its faces (local ids, host order).
  std::vector<std::uint8_t> smooth;
  std::vector<std::uint32_t> edgeFacesStart;
  std::vector<std::uint32_t> edgeFaces;
  // Per face: the vertex edges that list it, ascending.
  std::vector<std::uint32_t> faceEdgesStart;
  std::vector<std::uint32_t> faceEdges;
  // Walk state, reset per walk through the stamps.
  std::uint32_t stamp = 0;
  std::vector<std::uint32_t> edgeUsed;      // stamp when used
  std::vector<std::uint32_t> faceVisited;   // stamp when counted
  std::vector<std::uint32_t> cursorStamp;   // stamp of `cursor`
  std::vector<std::uint32_t> cursor;        // next position in faceEdges
  // Kept fans: the sum per face, once known.
  std::vector<Vector3d> sums;
  std::vector<std::uint8_t> hasSum;
  // Per face: its unit normal once looked up (normalKnown set), so that a
  // walk asks the run-wide table once per face and fan.
  std::vector<Vector3d> normals;
  std::vector<std::uint8_t> normalKnown;
  // Scratch of the walk.
  struct Frame {
    std::uint32_t face;
    Vector3d sum;
    std::uint32_t next;  // next position in edgeFaces of the edge being expanded
    std::uint32_t stop;  // end of that range (next == stop: none)
  };
  std::vector<Frame> frames;
  std::vector<std::uint32_t> reached;  // faces counted by a keeping walk
  std::vector<TSEdgeRef> edges;
  std::vector<TSFaceRef> edgeFaceScratch;
};

CTsySmoothNormals::CTsySmoothNormals() {
  for (auto& fan : recent) fan = std::make_unique<Fan>();
}
CTsySmoothNormals::~CTsySmoothNormals() = default;

void CTsySmoothNormals::Clear() {
  kept.clear();
  std::fill(std::begin(recentVertices), std::end(recentVertices), nullptr);
  std::vector<FaceNormalSlot>().swap(faceNormals);
  std::vector<AnswerSlot>().swap(answerSlots);
  std::vector<AnsweredSet>().swap(answeredSets);
  std::vector<TSFaceRef>().swap(answerFaces);
  answeredVertices = 0;
  faceNormalCount = 0;
  faceNormalBits = 0;
}

namespace {

// The first slot to look in for a face. Faces met one after another are
// mostly neighbours, and their references mostly lie close together (in
// memory, or by index): a slot that follows the reference keeps their
// lookups in a few cache lines, where a mixing hash would send each to a
// line of its own. The high part is folded in, so that references far apart
// in memory but equal in their low bits spread out.
std::size_t NormalSlot(TSFaceRef face, std::size_t mask) {
  const auto bits = reinterpret_cast<std::uintptr_t>(face);
  return static_cast<std::size_t>((bits >> 4) ^ (bits >> 22) ^ (bits >> 43)) & mask;
}

}  // namespace

Vector3d CTsySmoothNormals::FaceNormal(TSFaceRef face) {
  if (face == nullptr) return FaceUnitNormal(face);
  // At most half full: probe sequences stay short.
  if (2 * (faceNormalCount + 1) > faceNormals.size()) {
    std::vector<FaceNormalSlot> old;
    old.swap(faceNormals);
    faceNormalBits = std::max(faceNormalBits + 1, 10u);
    faceNormals.resize(std::size_t{1} << faceNormalBits);
    const std::size_t mask = faceNormals.size() - 1;
    for (const FaceNormalSlot& slot : old) {
      if (slot.face == nullptr) continue;
      std::size_t i = NormalSlot(slot.face, mask);
      while (faceNormals[i].face != nullptr) i = (i + 1) & mask;
      faceNormals[i] = slot;
    }
  }
  const std::size_t mask = faceNormals.size() - 1;
  std::size_t i = NormalSlot(face, mask);
  for (; faceNormals[i].face != nullptr; i = (i + 1) & mask) {
    if (faceNormals[i].face == face) return faceNormals[i].normal;
  }
  faceNormals[i].face = face;
  faceNormals[i].normal = FaceUnitNormal(face);
  ++faceNormalCount;
  return faceNormals[i].normal;
}

std::uint32_t CTsySmoothNormals::FaceId(const Fan& fan, TSFaceRef face) {
  if (fan.mapped) {
    const auto id = fan.faceIds.find(face);
    return id == fan.faceIds.end() ? kNoFace : id->second;
  }
  const auto found = std::find(fan.faces.begin(), fan.faces.end(), face);
  return found == fan.faces.end() ? kNoFace : static_cast<std::uint32_t>(found - fan.faces.begin());
}

CTsySmoothNormals::Outcome CTsySmoothNormals::BuildFan(TSVertexRef vertex, Fan& fan) {
  std::size_t edgeCount = 0;
  if (vertex == nullptr || TSVertexGetNumEdges(vertex, &edgeCount) != TS_OK) return Outcome::kUnreadable;
  if (edgeCount == 0) return Outcome::kNoEdges;
  fan.edges.assign(edgeCount, nullptr);
  std::size_t fetched = 0;
  if (TSVertexGetEdges(vertex, fan.edges.size(), fan.edges.data(), &fetched) != TS_OK) {
    return Outcome::kUnreadable;
  }
  fan.edges.resize(std::min(fetched, edgeCount));

  fan.faces.clear();
  fan.faceIds.clear();
  fan.mapped = false;
  fan.smooth.clear();
  fan.edgeFacesStart.clear();
  fan.edgeFaces.clear();
  for (TSEdgeRef edge : fan.edges) {
    bool smooth = false;
    TSEdgeGetSmooth(edge, &smooth);
    fan.smooth.push_back(smooth ? 1 : 0);
    fan.edgeFacesStart.push_back(static_cast<std::uint32_t>(fan.edgeFaces.size()));
    std::size_t faceCount = 0;
    if (TSEdgeGetNumFaces(edge, &faceCount) != TS_OK || faceCount == 0) continue;
    fan.edgeFaceScratch.assign(faceCount, nullptr);
    std::size_t got = 0;
    if (TSEdgeGetFaces(edge, faceCount, fan.edgeFaceScratch.data(), &got) != TS_OK) continue;
    for (std::size_t k = 0; k < std::min(got, faceCount); ++k) {
      const TSFaceRef face = fan.edgeFaceScratch[k];
      std::uint32_t id = static_cast<std::uint32_t>(fan.faces.size());
      if (!fan.mapped && id >= kSearchedFaces) {
        // Too many to search: a table from here on.
        for (std::uint32_t f = 0; f < id; ++f) fan.faceIds.emplace(fan.faces[f], f);
        fan.mapped = true;
      }
      if (fan.mapped) {
        id = fan.faceIds.try_emplace(face, id).first->second;
      } else {
        id = std::min(id, FaceId(fan, face));
      }
      if (id == fan.faces.size()) fan.faces.push_back(face);
      fan.edgeFaces.push_back(id);
    }
  }
  fan.edgeFacesStart.push_back(static_cast<std::uint32_t>(fan.edgeFaces.size()));

  // Per face, the edges listing it, ascending and without repeats.
  const std::size_t faceCount = fan.faces.size();
  fan.faceEdgesStart.assign(faceCount + 1, 0);
  for (std::size_t e = 0; e + 1 < fan.edgeFacesStart.size(); ++e) {
    for (std::uint32_t k = fan.edgeFacesStart[e]; k < fan.edgeFacesStart[e + 1]; ++k) {
      ++fan.faceEdgesStart[fan.edgeFaces[k] + 1];
    }
  }
  for (std::size_t f = 0; f < faceCount; ++f) fan.faceEdgesStart[f + 1] += fan.faceEdgesStart[f];
  fan.faceEdges.assign(fan.faceEdgesStart.back(), 0);
  std::vector<std::uint32_t>& fill = fan.cursor;
  fill.assign(fan.faceEdgesStart.begin(), fan.faceEdgesStart.end() - 1);
  std::vector<std::uint32_t>& lastEdge = fan.cursorStamp;
  lastEdge.assign(faceCount, 0xFFFFFFFFu);
  for (std::size_t e = 0; e + 1 < fan.edgeFacesStart.size(); ++e) {
    for (std::uint32_t k = fan.edgeFacesStart[e]; k < fan.edgeFacesStart[e + 1]; ++k) {
      const std::uint32_t f = fan.edgeFaces[k];
      if (lastEdge[f] == e) continue;
      lastEdge[f] = static_cast<std::uint32_t>(e);
      fan.faceEdges[fill[f]++] = static_cast<std::uint32_t>(e);
    }
  }

  fan.edgeUsed.assign(fan.edges.size(), 0);
  fan.faceVisited.assign(faceCount, 0);
  fan.cursorStamp.assign(faceCount, 0);
  fan.cursor.assign(faceCount, 0);
  fan.normals.resize(faceCount);
  fan.normalKnown.assign(faceCount, 0);
  fan.sums.clear();
  fan.hasSum.clear();
  fan.stamp = 0;
  return Outcome::kSum;
}

Vector3d CTsySmoothNormals::Walk(Fan& fan, std::uint32_t start, bool keep) {
  if (++fan.stamp == 0) {
    // The stamps wrapped around: start them afresh.
    std::fill(fan.edgeUsed.begin(), fan.edgeUsed.end(), 0);
    std::fill(fan.faceVisited.begin(), fan.faceVisited.end(), 0);
    std::fill(fan.cursorStamp.begin(), fan.cursorStamp.end(), 0);
    fan.stamp = 1;
  }
  const std::uint32_t stamp = fan.stamp;
  std::vector<std::uint32_t>& reached = fan.reached;
  reached.clear();

  // Opens the frame of face f: its own normal counts on the first visit.
  const auto open = [&](std::uint32_t f) {
    Fan::Frame frame{f, Vector3d{}, 0, 0};
    if (fan.faceVisited[f] != stamp) {
      fan.faceVisited[f] = stamp;
      if (!fan.normalKnown[f]) {
        fan.normals[f] = FaceNormal(fan.faces[f]);
        fan.normalKnown[f] = 1;
      }
      frame.sum += fan.normals[f];
      if (keep) reached.push_back(f);
    }
    if (fan.cursorStamp[f] != stamp) {
      fan.cursorStamp[f] = stamp;
      fan.cursor[f] = fan.faceEdgesStart[f];
    }
    fan.frames.push_back(frame);
  };

  fan.frames.clear();
  open(start);
  Vector3d result;
  while (!fan.frames.empty()) {
    Fan::Frame& top = fan.frames.back();
    // Go on through the other faces of the smooth edge being expanded.
    bool descended = false;
    while (top.next < top.stop) {
      const std::uint32_t g = fan.edgeFaces[top.next++];
      if (g != top.face) {
        open(g);
        descended = true;
        break;
      }
    }
    if (descended) continue;

    // The lowest unused edge listing this face. An edge once used stays
    // used, so the cursor never has to look back.
    const std::uint32_t f = top.face;
    std::uint32_t& position = fan.cursor[f];
    const std::uint32_t stop = fan.faceEdgesStart[f + 1];
    while (position < stop && fan.edgeUsed[fan.faceEdges[position]] == stamp) ++position;
    if (position < stop) {
      const std::uint32_t e = fan.faceEdges[position++];
      fan.edgeUsed[e] = stamp;
      if (fan.smooth[e]) {
        top.next = fan.edgeFacesStart[e];
        top.stop = fan.edgeFacesStart[e + 1];
      }
      continue;
    }

    const Vector3d sum = top.sum;
    fan.frames.pop_back();
    if (fan.frames.empty()) {
      result = sum;
    } else {
      fan.frames.back().sum += sum;
    }
  }

  if (keep) {
    for (std::uint32_t f : reached) {
      fan.sums[f] = result;
      fan.hasSum[f] = 1;
    }
  }
  return result;
}

CTsySmoothNormals::Fan* CTsySmoothNormals::FindOrBuildFan(TSVertexRef vertex, Outcome& outcome) {
  outcome = Outcome::kSum;
  if (vertex != nullptr) {
    for (std::size_t k = 0; k < kRecentFans; ++k) {
      if (recentVertices[k] == vertex) return recent[k].get();
    }
  }
  if (!kept.empty()) {
    const auto keptFan = kept.find(vertex);
    if (keptFan != kept.end()) return keptFan->second.get();
  }
  const std::size_t slot = recentNext;
  recentVertices[slot] = nullptr;
  Fan* fan = recent[slot].get();
  outcome = BuildFan(vertex, *fan);
  if (outcome != Outcome::kSum) return nullptr;
  // Every face reached from a face gets the same sum: one walk per set of
  // faces joined by smooth edges serves them all.
  fan->sums.assign(fan->faces.size(), Vector3d{});
  fan->hasSum.assign(fan->faces.size(), 0);
  if (fan->edges.size() >= kKeptFanEdges) {
    auto& keptSlot = kept[vertex];
    keptSlot = std::move(recent[slot]);
    recent[slot] = std::make_unique<Fan>();
    return keptSlot.get();
  }
  recentVertices[slot] = vertex;
  recentNext = (slot + 1) % kRecentFans;
  return fan;
}

CTsySmoothNormals::AnswerSlot& CTsySmoothNormals::AnswerSlotOf(TSVertexRef vertex, bool adding) {
  // At most half full.
  if (adding && 2 * (answeredVertices + 1) > answerSlots.size()) {
    std::vector<AnswerSlot> old;
    old.swap(answerSlots);
    answerSlots.resize(std::max<std::size_t>(1024, 2 * old.size()));
    const std::size_t mask = answerSlots.size() - 1;
    for (const AnswerSlot& slot : old) {
      if (slot.vertex == nullptr) continue;
      std::size_t i = ostra::utils::MixBits(reinterpret_cast<std::uintptr_t>(slot.vertex)) & mask;
      while (answerSlots[i].vertex != nullptr) i = (i + 1) & mask;
      answerSlots[i] = slot;
    }
  }
  const std::size_t mask = answerSlots.size() - 1;
  std::size_t i = ostra::utils::MixBits(reinterpret_cast<std::uintptr_t>(vertex)) & mask;
  while (answerSlots[i].vertex != nullptr && answerSlots[i].vertex != vertex) i = (i + 1) & mask;
  return answerSlots[i];
}

void CTsySmoothNormals::Remember(TSVertexRef vertex, const Fan& fan, const Vector3d& sum) {
  if (vertex == nullptr || fan.reached.empty()) return;
  AnswerSlot& slot = AnswerSlotOf(vertex, true);
  if (slot.vertex == nullptr) {
    slot.vertex = vertex;
    slot.first = kNoAnswer;
    ++answeredVertices;
  }
  answeredSets.push_back(AnsweredSet{sum, static_cast<std::uint32_t>(answerFaces.size()),
                                     static_cast<std::uint32_t>(fan.reached.size()), slot.first});
  slot.first = static_cast<std::uint32_t>(answeredSets.size() - 1);
  for (const std::uint32_t f : fan.reached) answerFaces.push_back(fan.faces[f]);
}

CTsySmoothNormals::Outcome CTsySmoothNormals::Accumulate(TSVertexRef vertex, TSFaceRef face, Vector3d& sum) {
  // A recent fan answers at once; otherwise a walk of an earlier fan may
  // have.
  const bool recentFan = std::find(std::begin(recentVertices), std::end(recentVertices), vertex) !=
                         std::end(recentVertices);
  if (!recentFan && vertex != nullptr && !answerSlots.empty()) {
    const AnswerSlot& slot = AnswerSlotOf(vertex, false);
    for (std::uint32_t a = slot.vertex != nullptr ? slot.first : kNoAnswer; a != kNoAnswer;
         a = answeredSets[a].next) {
      const AnsweredSet& set = answeredSets[a];
      const TSFaceRef* faces = answerFaces.data() + set.firstFace;
      if (std::find(faces, faces + set.faceCount, face) != faces + set.faceCount) {
        sum = set.sum;
        return Outcome::kSum;
      }
    }
  }
  Outcome outcome = Outcome::kSum;
  Fan* fan = FindOrBuildFan(vertex, outcome);
  if (fan == nullptr) return outcome;

  const std::uint32_t id = FaceId(*fan, face);
  if (id == kNoFace) {
    // The face lists none of the vertex's edges: only its own normal.
    sum = Vector3d{};
    sum += FaceNormal(face);
    return Outcome::kSum;
  }
  const bool keep = !fan->hasSum.empty();
  if (keep && fan->hasSum[id]) {
    sum = fan->sums[id];
    return Outcome::kSum;
  }
  sum = Walk(*fan, id, keep);
  // A kept fan answers its faces itself; a vertex with many fans of a face
  // each would make a long chain.
  if (keep && fan->edges.size() < kKeptFanEdges) Remember(vertex, *fan, sum);
  return Outcome::kSum;
}
