// The compact binary form in which an import run in a child process hands
// its model back through a memory file: the model's flat arrays as raw
// bytes, each where it lies in the file, and after them its few strings with
// their lengths, the import's warnings and where each array lies. The child
// builds the arrays in the file itself (MemoryFileArrays) and the host takes
// them in place from its mapping of the file, so the geometry is not copied
// on its way. Written and read by the same build on the same machine, so
// numbers keep the machine's own layout.
#pragma once

#include "ModelStore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessary {

// Model arrays allocated as blocks of a memory file, each mapped shared on
// its own, from the file's second page on; a block given back leaves a hole
// in the file. Set with SetArraySpace in the process that builds the model.
class MemoryFileArrays final : public ArraySpace {
 public:
  explicit MemoryFileArrays(int fd) : fd_(fd) {}
  ~MemoryFileArrays();
  MemoryFileArrays(const MemoryFileArrays&) = delete;
  MemoryFileArrays& operator=(const MemoryFileArrays&) = delete;

  // Calls the new-handler and throws std::bad_alloc when the file cannot
  // grow or be mapped.
  void* Allocate(std::size_t bytes) override;
  bool Release(void* p, std::size_t bytes) override;
  // Where the block at `p` starts in the file; false when `p` is not the
  // start of a block.
  bool OffsetOf(const void* p, std::uint64_t& offset) const;
  // The file's size: blocks come before it.
  std::uint64_t End() const { return end_; }
  // Unmaps every block, leaving the file as it is (the arrays in it must
  // not be touched afterwards).
  void UnmapAll();

 private:
  struct Block {
    char* data;
    std::uint64_t offset;
    std::uint64_t bytes;
  };
  int fd_;
  std::uint64_t end_ = 0;
  std::vector<Block> blocks_;
};

// Writes the model and the warnings to the memory file `fd`: arrays that
// `arrays` (may be null) holds stay where they are, the others are written
// after the file's end. `ownedFolder` is the folder the model owns (empty
// for none). False when a write fails.
bool WritePackedModel(int fd, const MemoryFileArrays* arrays, const Model& model, const std::string& ownedFolder,
                      const std::vector<std::string>& warnings);

// Reads what WritePackedModel wrote, the whole file mapped at `data`
// (`size` bytes, aligned to 8), into `model` (a new, empty one), the owned
// folder and the warnings. The model's flat arrays are not copied: they
// take their items where they lie in `data`, which `keeper` holds for as
// long as any of them does. `data` must stay writable for the model's life
// (a private mapping will do). False when the bytes are not a whole packed
// model; every count and place is checked against the bytes there are.
bool ReadPackedModel(char* data, std::size_t size, std::shared_ptr<const void> keeper, Model& model,
                     std::string& ownedFolder, std::vector<std::string>& warnings);

}  // namespace tessary
