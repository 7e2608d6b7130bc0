// The straightforward connection graph, kept as the reference for the fast
// one: printed "%.16g" keys (one separator between coordinates) in an ordered
// map, neighbour lists kept free of repeats by a linear search, and a
// recursive depth-first visit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/Geometry.h"

namespace collector_test {

class CReferenceGraph {
public:
  using Point = ostra::utils::Point3d;

  // Items are indices below itemCount, fixed here; each one's node list starts empty.
  CReferenceGraph(bool bySides, std::size_t itemCount) : bySides(bySides), itemNodes(itemCount) {}

  void AddPolygon(std::uint32_t item, const std::vector<Point>& points) {
    if (!bySides) {
      // By points, every vertex is a node of its own and items meet at any shared corner.
      for (const Point& p : points) Register(item, {PointText(p)});
      return;
    }
    for (std::size_t k = 0; k < points.size(); ++k) {
      const Point& a = points[k];
      // The modulo closes the polygon: a triangle gives sides 0 to 1, 1 to 2 and 2 to 0.
      const Point& b = points[(k + 1) % points.size()];
      // Both directions are registered so a neighbour that runs the side the other way finds the
      // same node.
      Register(item, {PointText(a) + "|" + PointText(b), PointText(b) + "|" + PointText(a)});
    }
  }

  void AddSegment(std::uint32_t item, const Point& a, const Point& b) {
    if (!bySides) {
      Register(item, {PointText(a)});
      Register(item, {PointText(b)});
    } else {
      Register(item, {PointText(a) + "|" + PointText(b), PointText(b) + "|" + PointText(a)});
    }
  }

  // Items are neighbours when they share a node; the linear search keeps each list free of
  // repeats, in the order of first meeting.
  std::vector<std::vector<std::uint32_t>> Adjacency() const {
    std::vector<std::vector<std::uint32_t>> adjacency(itemNodes.size());
    for (std::uint32_t i = 0; i < itemNodes.size(); ++i) {
      for (const std::uint32_t node : itemNodes[i]) {
        for (const std::uint32_t j : members[node]) {
          auto& list = adjacency[i];
          if (j != i && std::find(list.begin(), list.end(), j) == list.end()) list.push_back(j);
        }
      }
    }
    return adjacency;
  }

  std::vector<std::vector<std::uint32_t>> ConnectedSets() const {
    const auto adjacency = Adjacency();
    std::vector<bool> unvisited(itemNodes.size(), true);
    std::vector<std::vector<std::uint32_t>> sets;
    // Sets come out in order of their smallest item, each listed in depth-first visiting order.
    for (std::uint32_t i = 0; i < itemNodes.size(); ++i) {
      if (!unvisited[i]) continue;
      sets.emplace_back();
      Visit(i, adjacency, unvisited, sets.back());
    }
    return sets;
  }

  std::size_t NodeCount() const { return members.size(); }
  const std::vector<std::uint32_t>& ItemNodes(std::uint32_t item) const { return itemNodes[item]; }

private:
  static std::string PointText(const Point& p) {
    char text[96];
    std::snprintf(text, sizeof text, "%.16g,%.16g,%.16g", p.x, p.y, p.z);
    return text;
  }

  // The first key is looked up; a new node enters all of them.
  void Register(std::uint32_t item, const std::vector<std::string>& keys) {
    std::uint32_t node;
    // A side registered first in either direction entered both keys, so looking up the front key
    // alone finds it.
    const auto found = keyMap.find(keys.front());
    if (found != keyMap.end()) {
      node = found->second;
      members[node].push_back(item);
    } else {
      // Nodes are numbered in order of creation, and emplace never replaces a key that is already
      // mapped.
      node = static_cast<std::uint32_t>(members.size());
      members.push_back({item});
      for (const auto& key : keys) keyMap.emplace(key, node);
    }
    // An item that touches one node twice lists it twice here; Adjacency's search drops the
    // repeat.
    itemNodes[item].push_back(node);
  }

  static void Visit(std::uint32_t j, const std::vector<std::vector<std::uint32_t>>& adjacency,
                    std::vector<bool>& unvisited, std::vector<std::uint32_t>& set) {
    unvisited[j] = false;
    set.push_back(j);
    for (const std::uint32_t k : adjacency[j]) {
      if (unvisited[k]) Visit(k, adjacency, unvisited, set);
    }
  }

  bool bySides;
  std::map<std::string, std::uint32_t> keyMap;
  std::vector<std::vector<std::uint32_t>> members;
  std::vector<std::vector<std::uint32_t>> itemNodes;
};

}  // namespace collector_test
