// Counts of one export: what the walker processed and what the writer wrote.
#pragma once

#include <cstdint>

// The walker's side. Virtual slot order: Reset, destructor.
class CTsyStats {
public:
  CTsyStats() = default;
  CTsyStats(const CTsyStats&) = default;
  CTsyStats& operator=(const CTsyStats&) = default;

  // Sets every field of this class to 0 / false.
  virtual void Reset();
  virtual ~CTsyStats();

  bool completed = false;         // the last export ran to its end, not cancelled
  std::uint32_t groups = 0;       // groups exported
  std::uint32_t instances = 0;    // component instances exported
  std::uint32_t definitions = 0;  // component definitions written
  std::uint32_t faces = 0;        // faces exported (once, whatever the sides)
  std::uint32_t images = 0;       // images exported
  std::uint32_t edges = 0;        // edges exported
  std::uint32_t cameras = 0;      // cameras written as viewpoints
  std::uint32_t materials = 0;    // appearances for materials and special colours
  std::uint32_t textures = 0;     // appearances with a texture
  // Host queries that failed during the export: the document lacks what they
  // would have given. 0 for a complete document.
  std::uint32_t failedQueries = 0;
  const char* firstFailedQuery = nullptr;  // the first one's name (static text); null when none
};

// Adds the VRML writer's counters.
class CVRMLStats : public CTsyStats {
public:
  // Resets the walker's fields, then the writer's five counters.
  void Reset() override;

  std::uint32_t vrmlFaces = 0;      // WriteFace calls that wrote a Shape
  std::uint32_t vrmlEdges = 0;      // WriteEdge calls that wrote a Shape
  std::uint32_t vrmlCameras = 0;    // WriteViewpoint calls
  std::uint32_t vrmlMaterials = 0;  // AddMaterial calls
  std::uint32_t vrmlTextures = 0;   // AddMaterial calls carrying a texture url
};

// The one statistics object of the process: built (all zero) when the library
// is loaded, shared by the walker, the writer and the results text. Never null.
CVRMLStats* GetVRMLStats();
