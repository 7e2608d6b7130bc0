// Test doubles for the walker: a CTsyFile that writes one text line per call
// and a progress callback that can ask for cancellation after some steps.
#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Progress.h"
#include "support/UString.h"
#include "vrml/TsyFile.h"

namespace walker_test {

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

// Lines, one per call:
//   Open <units> <factor> | Close[ cancelled] | RemoveFile
//   BeginGroup <name> <xf>[ hidden] | EndGroup
//   BeginDefinition <name>[ mirrored] | EndDefinition
//   BeginInstance <name> of <definition> <xf>[ mirrored][ hidden] | EndInstance
//   { | } (geometry group brackets)
//   Face <appearance> <point count> <first point>[ hidden]
//   Edge <appearance> <start> <end>[ hidden]
//   Material <name> | Viewpoint <name>
class CRecordingFile : public CTsyFile {
public:
  std::vector<std::string> lines;
  // The points of every face written.
  std::vector<std::vector<Point>> faces;
  bool openResult = true;
  bool closeResult = true;
  bool acceptGroups = true;
  bool acceptDefinitions = true;
  bool acceptInstances = true;
  bool recordGeometryGroups = false;
  // Throws from BeginGroup when the group has this name.
  std::string throwOnGroup;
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
    lines.push_back("BeginGroup " + Narrow(name) + " " + Xf(t) + (visible ? "" : " hidden"));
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
    lines.push_back("Edge " + Narrow(appearance) + " " + Vec(start) + " " + Vec(end) + (visible ? "" : " hidden"));
    return true;
  }
  bool WriteReserved() override { return false; }
  bool WriteFace(bool, bool, std::span<const Point> points, std::span<const Point>, std::span<const Vector>,
                 std::span<const bool>, std::span<const bool>, bool visible, const ostra_ustring& appearance,
                 std::uint32_t, std::uint32_t) override {
    faces.emplace_back(points.begin(), points.end());
    lines.push_back("Face " + Narrow(appearance) + " " + std::to_string(points.size()) + " " +
                    (points.empty() ? std::string("-") : Vec(points.front())) + (visible ? "" : " hidden"));
    return true;
  }
  bool WriteViewpoint(const ostra_ustring& name, bool, const Point&, const Point&, const Vector&, double, double,
                      double, double, double) override {
    lines.push_back("Viewpoint " + Narrow(name));
    return true;
  }
  bool BeginComponentInstance(const ostra_ustring& name, const Transformation* t, const ostra_ustring& definition,
                              bool mirrored, bool visible) override {
    lines.push_back("BeginInstance " + Narrow(name) + " of " + Narrow(definition) + " " + Xf(t) +
                    (mirrored ? " mirrored" : "") + (visible ? "" : " hidden"));
    return acceptInstances;
  }
  void EndComponentInstance() override { lines.push_back("EndInstance"); }
  bool AddMaterial(const ostra_ustring& name, bool, const Vector&, const Vector&, const Vector&, double,
                   const ostra_ustring*) override {
    lines.push_back("Material " + Narrow(name));
    return true;
  }
  ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring& name, bool textured) override {
    out = (textured ? u"TEX_" : u"COL_") + name;
    return out;
  }
  ostra_ustring& MakeTexturePath(ostra_ustring& out, const ostra_ustring& name) override {
    out = u"textures/" + name;
    return out;
  }
};

// Progress double: counts steps and reports cancellation once `cancelAfterSteps`
// steps were made (never when negative).
class CProgress : public ostra::utils::IProgressCallback {
public:
  int cancelAfterSteps = -1;
  int steps = 0;
  int cancelQuestions = 0;
  double stepSize = -1.0;
  double percent = -1.0;
  int messages = 0;

  bool IsCancelled() override {
    ++cancelQuestions;
    return cancelAfterSteps >= 0 && steps >= cancelAfterSteps;
  }
  void SetPercent(double p) override { percent = p; }
  void SetStepSize(double s) override { stepSize = s; }
  void Step() override { ++steps; }
  void SetMessage(const char16_t*) override { ++messages; }
};

}  // namespace walker_test
