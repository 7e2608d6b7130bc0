// Runs the import of a file in a common 3-D format in a child process of its
// own, so that whatever the import library does with a damaged or hostile
// file (crash, abort, run away with memory or time) cannot take the host
// down. The child reads the file with ImportModelFile, building the model's
// arrays in an anonymous in-memory file, and hands the model back in the
// compact binary form of ModelPacking.h; the host maps the file and its
// model takes the arrays where they lie.
#pragma once

#include "ModelStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessary {

// The import may map this much memory beyond what the host process already
// maps when it starts the import (TESSARY_IMPORT_MEMORY_MB overrides it):
// half the machine's memory (its physical memory, or the memory limit of
// the control group the process runs in where that is lower), and no less
// than kLeastImportMemoryMiB.
std::uint64_t DefaultImportMemoryMiB();
inline constexpr std::uint64_t kLeastImportMemoryMiB = 1024;
// The import is stopped after this long (TESSARY_IMPORT_SECONDS overrides
// it).
inline constexpr std::uint32_t kDefaultImportSeconds = 300;

// Imports the file at path (UTF-8) in a child process. On success returns
// the model and appends the import's warnings (one line each) to
// `warnings`. On failure returns null with error "<path>: <reason>": the
// importer's own reason, or that the import library crashed, ran out of its
// memory limit, took longer than its time limit, or was cancelled. A
// non-null `cancelled` is asked about ten times a second; a non-zero answer
// stops the import. Never throws.
//
// The child is made by fork() and only runs the import: a host with other
// threads should not hold locks of its own that the import needs across the
// call.
std::unique_ptr<Model> ImportModelFileInChild(const std::string& path, int (*cancelled)(void),
                                              std::string& error, std::vector<std::string>& warnings);

}  // namespace tessary
