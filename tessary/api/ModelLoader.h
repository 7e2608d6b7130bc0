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
// JSON arrays and objects may nest this deep.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Loads the file at path (UTF-8). On failure returns null and sets error to
// "<path>:<line>:<column>: <what>" for syntax errors or
// "<path>: <field path>: <what>" for content errors.
std::unique_ptr<Model> LoadModelFile(const std::string& path, std::string& error);

// Same for a text in memory; name stands for the file in messages.
std::unique_ptr<Model> LoadModelText(std::string_view text, const std::string& name,
                                     std::string& error);

}  // namespace tessary
