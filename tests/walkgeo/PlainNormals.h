// The plain recursive sum of face normals around a vertex, the reference the
// smooth-normal tests compare the compact writer's results with.
#pragma once

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "TessaryAPI.h"
#include "support/Geometry.h"
#include "walker/HostList.h"

namespace walkgeo_test {

inline std::vector<TSFaceRef> EdgeFaces(TSEdgeRef edge) {
  return HostList<TSFaceRef>(std::bind_front(TSEdgeGetNumFaces, edge), std::bind_front(TSEdgeGetFaces, edge));
}

inline bool Smooth(TSEdgeRef edge) {
  bool smooth = false;
  TSEdgeGetSmooth(edge, &smooth);
  return smooth;
}

inline ostra::utils::Vector3d UnitNormal(TSFaceRef face) {
  TSVector3D n{0, 0, 0};
  TSFaceGetNormal(face, &n);
  return ostra::utils::Normalized({n.x, n.y, n.z});
}

// The sum from face f: its own normal once, then the lowest unused edge of
// the vertex (`edges`) listing f, each time scanning the edges from the
// start; a smooth one leads on to its other faces.
inline ostra::utils::Vector3d PlainSum(TSFaceRef f, const std::vector<TSEdgeRef>& edges, std::vector<bool>& used,
                                       std::set<TSFaceRef>& visited) {
  ostra::utils::Vector3d sum;
  if (visited.insert(f).second) sum += UnitNormal(f);
  for (;;) {
    std::size_t next = edges.size();
    for (std::size_t i = 0; i < edges.size() && next == edges.size(); ++i) {
      if (used[i]) continue;
      const auto faces = EdgeFaces(edges[i]);
      if (std::find(faces.begin(), faces.end(), f) != faces.end()) next = i;
    }
    if (next == edges.size()) return sum;
    used[next] = true;
    if (!Smooth(edges[next])) continue;
    for (TSFaceRef g : EdgeFaces(edges[next])) {
      if (g != f) sum += PlainSum(g, edges, used, visited);
    }
  }
}

}  // namespace walkgeo_test
