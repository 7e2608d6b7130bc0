// Reads a model file (JSON, ".tsym"; see docs/model-format.md) into a Model.
#pragma once

#include "ModelStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessary {

// Groups and component instances may nest this many levels below the
// entity list that holds them (counted through component definitions too).
inline constexpr std::size_t kMaxEntityNesting = 100;
// The model's entities, counted with every component instance expanded
// into its definition's entities, may number at most this many.
inline constexpr std::uint64_t kMaxExpandedEntities = 1'000'000'000;
// Numbers of the model (coordinates, transforms, camera, texture
// coordinates and sizes) lie within this magnitude, the largest finite
// single-precision number, which every reader of the exported document takes.
inline constexpr double kMaxModelNumber = 3.4028234663852886e38;
// Model files may be at most this large: the JSON parser's own limit.
inline constexpr std::uint64_t kMaxModelFileBytes = 0xFFFFFFFF;
// JSON arrays and objects may nest this deep.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Who watches a load: `report` (when set) is told how far it got, with
// `context`, and `cancelled` (when set) is asked at the same points whether
// to stop (see TessaryStandInSetLoadReport for the stages).
struct LoadWatch {
  TSStandInLoadReport report = nullptr;
  void* context = nullptr;
  int (*cancelled)(void) = nullptr;

  // Reports, then answers whether the load is to stop.
  bool Stop(TSStandInLoadStage stage, std::uint64_t done, std::uint64_t total) const {
    if (report != nullptr) report(stage, done, total, context);
    return cancelled != nullptr && cancelled() != 0;
  }
};

// Loads the file at path (UTF-8). On failure returns null and sets error to
// "<path>:<line>:<column>: <what>" for syntax errors,
// "<path>: <field path>: <what>" for content errors, or
// "<path>: the load was cancelled" when `watch` stopped it.
std::unique_ptr<Model> LoadModelFile(const std::string& path, std::string& error, const LoadWatch& watch = {});

// Same for a text in memory; name stands for the file in messages.
std::unique_ptr<Model> LoadModelText(std::string_view text, const std::string& name,
                                     std::string& error);

// Whether the transform, divided by its weight (element 15, where it is not
// 0), scales along each axis and moves by at most kMaxModelNumber.
bool TransformWithinRange(const Transform& transform);

// Opens `path` for reading when it is a regular file (a model reached
// through a link too), without blocking on a FIFO or device; its size goes
// to `size`. Otherwise -1, with error "<path>: <reason>".
int OpenRegularFile(const std::string& path, std::uint64_t& size, std::string& error);

}  // namespace tessary
