// Test doubles: a CTsyFile that records one text line per call, and a
// progress callback that starts reporting cancellation after a given number
// of questions.
#pragma once

#include <string>
#include <vector>

#include "support/Progress.h"
#include "support/UString.h"
#include "vrml/TsyFile.h"

namespace collector_test {

// Converts UTF-16 to UTF-8 so recorded lines are byte strings that compare with plain string
// literals.
inline std::string Narrow(const ostra_ustring& s) { return ostra::utils::Utf16ToUtf8(s); }

// Lines: "BeginGroup <name>", "EndGroup", "{", "}" (geometry group brackets),
// "Face <appearance>", "Edge <appearance>". Every other call is recorded as
// its operation name. The face and edge calls also keep their arguments.
class CRecordingFile : public CTsyFile {
public:
  // The spans WriteFace receives do not own their data, so each is copied into a vector that
  // outlives the call.
  struct FaceCall {
    bool front, convex;
    std::vector<Point> points, uvs;
    std::vector<Vector> normals;
    std::vector<bool> outline, smooth;
    bool visible;
    ostra_ustring appearance;
    std::uint32_t pieceCount, pieceNumber;
  };
  struct EdgeCall {
    Point start, end;
    bool visible;
    ostra_ustring appearance;
  };

  std::vector<std::string> lines;
  std::vector<FaceCall> faces;
  std::vector<EdgeCall> edges;
  // Setting this false lets a test see how its caller behaves when a group is refused.
  bool acceptGroups = true;  // BeginGroup's answer

  // Each line ends with a newline, so no lines give "" and one line "X" gives "X\n".
  std::string Text() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  bool Open(const ostra_ustring&, const ostra_ustring&, float) override { return Note("Open", true); }
  bool Close(bool) override { return Note("Close", true); }
  int RemoveFile() override { return Note("RemoveFile", 0); }
  bool BeginGroup(const ostra_ustring& name, const Transformation* t, bool visible) override {
    // " transformed" marks a passed transformation and " hidden" an invisible group, so a plain
    // visible group records just its name.
    lines.push_back("BeginGroup " + Narrow(name) + (t != nullptr ? " transformed" : "") + (visible ? "" : " hidden"));
    return acceptGroups;
  }
  void EndGroup() override { lines.push_back("EndGroup"); }
  void BeginGeometryGroup() override { lines.push_back("{"); }
  void EndGeometryGroup() override { lines.push_back("}"); }
  bool WriteEdge(const Point& start, const Point& end, bool visible, const ostra_ustring& appearance) override {
    lines.push_back("Edge " + Narrow(appearance));
    edges.push_back({start, end, visible, appearance});
    return false;  // the collector must not care
  }
  bool WriteReserved() override { return Note("WriteReserved", false); }
  bool WriteFace(bool front, bool convex, std::span<const Point> points, std::span<const Point> uvs,
                 std::span<const Vector> normals, std::span<const bool> outline, std::span<const bool> smooth,
                 bool visible, const ostra_ustring& appearance, std::uint32_t pieceCount,
                 std::uint32_t pieceNumber) override {
    lines.push_back("Face " + Narrow(appearance));
    faces.push_back({front, convex, {points.begin(), points.end()}, {uvs.begin(), uvs.end()},
                     {normals.begin(), normals.end()}, {outline.begin(), outline.end()},
                     {smooth.begin(), smooth.end()}, visible, appearance, pieceCount, pieceNumber});
    return false;
  }
  bool WriteViewpoint(const ostra_ustring&, bool, const Point&, const Point&, const Vector&, double, double,
                      double, double, double) override {
    return Note("WriteViewpoint", true);
  }
  bool AddMaterial(const ostra_ustring&, bool, const Vector&, const Vector&, const Vector&, double,
                   const ostra_ustring*) override {
    return Note("AddMaterial", true);
  }
  ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring&, bool) override {
    lines.push_back("MakeMaterialName");
    return out;
  }
  ostra_ustring& MakeTexturePath(ostra_ustring& out, const ostra_ustring&) override {
    lines.push_back("MakeTexturePath");
    return out;
  }

private:
  // Records the operation's name and hands back the given answer, which lets each override be a
  // single line with its own result.
  template <class T>
  T Note(const char* what, T result) {
    lines.push_back(what);
    return result;
  }
};

// Answers IsCancelled with false `questionsBeforeCancel` times, then true.
// Counts steps.
class CCancellingProgress : public ostra::utils::IProgressCallback {
public:
  explicit CCancellingProgress(int questionsBeforeCancel) : remaining(questionsBeforeCancel) {}
  // The old value is compared before the decrement: with 2 the answers are false, false, then true
  // from then on; 0 or less cancels at the first question.
  bool IsCancelled() override { return remaining-- <= 0; }
  void SetPercent(double) override {}
  void SetStepSize(double) override {}
  // Only Step calls are counted; percent, step size and message are ignored.
  void Step() override { ++steps; }
  void SetMessage(const char16_t*) override {}
  int steps = 0;

private:
  int remaining;
};

}  // namespace collector_test
