// The compact binary form in which an import run in a child process hands
// its model back: the model's flat arrays as raw bytes, its few strings with
// their lengths, and the import's warnings. Written and read by the same
// build on the same machine, so numbers keep the machine's own layout.
#pragma once

#include "ModelStore.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tessary {

// Writes the model and the warnings to the file descriptor `fd` from where
// it stands. `ownedFolder` is the folder the model owns (empty for none).
// False when a write fails.
bool WritePackedModel(int fd, const Model& model, const std::string& ownedFolder,
                      const std::vector<std::string>& warnings);

// Reads what WritePackedModel wrote, `size` bytes at `data`, into `model`
// (a new, empty one), the owned folder and the warnings. False when the
// bytes are not a whole packed model.
bool ReadPackedModel(const char* data, std::size_t size, Model& model, std::string& ownedFolder,
                     std::vector<std::string>& warnings);

}  // namespace tessary
