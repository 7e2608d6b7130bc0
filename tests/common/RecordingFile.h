// A CTsyFile that records what it is told: one text line per call, and every
// argument of the geometry, material and viewpoint calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/UString.h"
#include "vrml/TsyFile.h"

namespace tsy_test {

inline std::string Narrow(const ostra_ustring& s) { return ostra::utils::Utf16ToUtf8(s); }

// Numbers with at most 6 significant digits, -0 printed as 0.
inline std::string Num(double v) {
  if (v == 0.0) v = 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

inline std::string Vec(const ostra::utils::Vector3d& v) {
  return "(" + Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + ")";
}

// A transformation as its origin, plus " mirrored" when it mirrors, or "-"
// for none.
inline std::string Xf(const ostra::utils::Transformation* t) {
  if (t == nullptr) return "-";
  return Vec(t->Origin()) + (t->IsMirrored() ? " mirrored" : "");
}

struct FaceCall {
  bool front, convex;
  std::vector<ostra::utils::Point3d> points, uvs;
  std::vector<ostra::utils::Vector3d> normals;
  std::vector<bool> onOutline, smooth;
  bool visible;
  std::string appearance;
  std::uint32_t pieceCount, pieceNumber;
};
struct EdgeCall {
  ostra::utils::Point3d start, end;
  bool visible;
  std::string appearance;
};
struct MaterialCall {
  std::string name;
  bool backFlag;
  ostra::utils::Vector3d emissive, diffuse, specular;
  double opacity;
  std::string url;  // "" when none was passed
};
struct ViewpointCall {
  std::string name;
  bool perspective;
  ostra::utils::Point3d eye, target;
  ostra::utils::Vector3d up;
  double fov, width, height, nearValue, farValue;
};

// Lines, one per call:
//   Open <units> <factor> | Close[ cancelled] | RemoveFile
//   BeginGroup <name> <xf>[ hidden] | EndGroup
//   BeginDefinition <name>[ mirrored] | EndDefinition
//   BeginInstance <name> of <definition> <xf>[ mirrored][ hidden] | EndInstance
//   { | }  (geometry group brackets, when recordGeometryGroups is set)
//   Face <appearance> <point count> <first point>[ hidden]
//   Edge <appearance> <start> <end>[ hidden]
//   Material <name> | Viewpoint <name>
// With namesOnly, the group, face and edge lines are shorter:
//   BeginGroup <name>[ transformed][ hidden] | Face <appearance> | Edge <appearance>
class CRecordingFile : public CTsyFile {
public:
  using FaceCall = tsy_test::FaceCall;
  using EdgeCall = tsy_test::EdgeCall;

  std::vector<std::string> lines;
  std::vector<FaceCall> faces;
  std::vector<EdgeCall> edges;
  std::vector<ViewpointCall> viewpoints;
  std::vector<std::string> groups;          // BeginGroup names, in order
  std::vector<std::string> materials;       // AddMaterial names, in order
  std::vector<MaterialCall> materialCalls;  // every AddMaterial argument, in order

  bool namesOnly = false;
  bool recordGeometryGroups = false;
  bool openResult = true;
  bool closeResult = true;
  bool acceptGroups = true;
  bool acceptDefinitions = true;
  bool acceptInstances = true;
  bool geometryResult = true;  // WriteFace's and WriteEdge's answer
  bool smoothsNormals = false;  // SmoothsNormals' answer
  bool connectedSets = true;    // WantsConnectedSets' answer
  // Records ExpectFaces as "Expect <faces>" lines.
  bool recordExpectedFaces = false;
  // Texture paths are made in this folder; by default one that does not
  // exist, so that nothing is written.
  ostra_ustring textureFolder = u"/nonexistent-folder/";
  // Throws from BeginGroup when the group has this name.
  std::string throwOnGroup;
  // HasWriteError answers true once this many faces were written.
  std::size_t failAfterFaces = static_cast<std::size_t>(-1);
  // Called from Close, before it records; lets a test look at the walker
  // while the run is still going.
  std::function<void()> onClose;

  std::string Text() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  bool Open(const ostra_ustring&, const ostra_ustring& units, float factor) override {
    lines.push_back("Open " + Narrow(units) + " " + Num(factor));
    return openResult;
  }
  bool Close(bool cancelled) override {
    if (onClose) onClose();
    lines.push_back(cancelled ? "Close cancelled" : "Close");
    return closeResult;
  }
  int RemoveFile() override {
    lines.push_back("RemoveFile");
    return 0;
  }
  bool BeginGroup(const ostra_ustring& name, const Transformation* t, bool visible) override {
    if (!throwOnGroup.empty() && Narrow(name) == throwOnGroup) throw std::runtime_error("writer failure");
    groups.push_back(Narrow(name));
    const std::string xf = namesOnly ? (t != nullptr ? " transformed" : "") : " " + Xf(t);
    lines.push_back("BeginGroup " + groups.back() + xf + (visible ? "" : " hidden"));
    return acceptGroups;
  }
  void EndGroup() override { lines.push_back("EndGroup"); }
  bool BeginComponentDefinition(const ostra_ustring& name, bool mirrored, bool) override {
    lines.push_back("BeginDefinition " + Narrow(name) + (mirrored ? " mirrored" : ""));
    return acceptDefinitions;
  }
  void EndComponentDefinition() override { lines.push_back("EndDefinition"); }
  void BeginGeometryGroup() override {
    if (recordGeometryGroups) lines.push_back("{");
  }
  void EndGeometryGroup() override {
    if (recordGeometryGroups) lines.push_back("}");
  }
  bool WriteEdge(const Point& start, const Point& end, bool visible, const ostra_ustring& appearance) override {
    edges.push_back({start, end, visible, Narrow(appearance)});
    lines.push_back(namesOnly ? "Edge " + edges.back().appearance
                              : "Edge " + edges.back().appearance + " " + Vec(start) + " " + Vec(end) +
                                    (visible ? "" : " hidden"));
    return geometryResult;
  }
  bool WriteReserved() override { return false; }
  bool SmoothsNormals() const override { return smoothsNormals; }
  bool WantsConnectedSets() const override { return connectedSets; }
  void ExpectFaces(std::size_t count) override {
    if (recordExpectedFaces) lines.push_back("Expect " + std::to_string(count));
  }
  // The boxes ExpectExtent gave, low and high corners.
  std::vector<std::pair<Point, Point>> extents;
  void ExpectExtent(const Point& low, const Point& high) override { extents.emplace_back(low, high); }
  bool HasWriteError() const override { return faces.size() >= failAfterFaces; }
  bool WriteFace(bool front, bool convex, std::span<const Point> points, std::span<const Point> uvs,
                 std::span<const Vector> normals, std::span<const bool> onOutline, std::span<const bool> smooth,
                 bool visible, const ostra_ustring& appearance, std::uint32_t pieceCount,
                 std::uint32_t pieceNumber) override {
    faces.push_back({front, convex, {points.begin(), points.end()}, {uvs.begin(), uvs.end()},
                     {normals.begin(), normals.end()}, {onOutline.begin(), onOutline.end()},
                     {smooth.begin(), smooth.end()}, visible, Narrow(appearance), pieceCount, pieceNumber});
    const std::string& name = faces.back().appearance;
    lines.push_back(namesOnly ? "Face " + name
                              : "Face " + name + " " + std::to_string(points.size()) + " " +
                                    (points.empty() ? std::string("-") : Vec(points.front())) +
                                    (visible ? "" : " hidden"));
    return geometryResult;
  }
  bool WriteViewpoint(const ostra_ustring& name, bool perspective, const Point& eye, const Point& target,
                      const Vector& up, double fov, double width, double height, double nearValue,
                      double farValue) override {
    viewpoints.push_back({Narrow(name), perspective, eye, target, up, fov, width, height, nearValue, farValue});
    lines.push_back("Viewpoint " + viewpoints.back().name);
    return true;
  }
  bool BeginComponentInstance(const ostra_ustring& name, const Transformation* t, const ostra_ustring& definition,
                              bool mirrored, bool visible) override {
    lines.push_back("BeginInstance " + Narrow(name) + " of " + Narrow(definition) + " " + Xf(t) +
                    (mirrored ? " mirrored" : "") + (visible ? "" : " hidden"));
    return acceptInstances;
  }
  void EndComponentInstance() override { lines.push_back("EndInstance"); }
  bool AddMaterial(const ostra_ustring& name, bool backFlag, const Vector& emissive, const Vector& diffuse,
                   const Vector& specular, double opacity, const ostra_ustring* url) override {
    materials.push_back(Narrow(name));
    materialCalls.push_back({materials.back(), backFlag, emissive, diffuse, specular, opacity,
                             url != nullptr ? Narrow(*url) : std::string()});
    lines.push_back("Material " + materials.back());
    return true;
  }
  ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring& name, bool textured) override {
    out = (textured ? u"TEX_" : u"COL_") + name;
    return out;
  }
  ostra_ustring& MakeTexturePath(ostra_ustring& out, const ostra_ustring& name) override {
    out = textureFolder + name;
    return out;
  }
};

}  // namespace tsy_test
