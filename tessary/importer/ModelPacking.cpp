/*
 * Packs a model into a memory file and reads it back without copying its flat arrays. Writer and
 * Reader are both driven by the Visit templates, so the field order they set is the file's layout,
 * and a field visited on one side only shifts every later field. The writer keeps arrays that
 * start MemoryFileArrays blocks where they lie, writes the others past the file's end, then writes
 * the header and last the preamble that points to it. The reader checks the preamble, walks the
 * header from that point to the file's end, and adopts each array in place. MemoryFileArrays gives
 * out page-rounded, separately mapped blocks of the file, starting at its second page.
 */
#include "ModelPacking.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tessary {

namespace {

// Compared byte for byte on reading; with the header's offset after it, it makes up the preamble.
constexpr char kMagic[8] = {'T', 'S', 'Y', 'M', 'P', 'K', '2', '\0'};

// Every field of the structs that hold strings, in one order for writing
// and reading. `T` is the struct, const or not.
template <class V, class T>
void VisitTexture(V& v, T& t) {
  v(t.file), v(t.width), v(t.height);
}
template <class V, class T>
void VisitMaterial(V& v, T& m) {
  v(m.name), v(m.type), v(m.color), v(m.opacity), v(m.useOpacity), v(m.texture), v(m.released);
}
template <class V, class T>
void VisitLayer(V& v, T& l) {
  v(l.name), v(l.visible), v(l.material);
}
template <class V, class T>
void VisitDefinition(V& v, T& d) {
  v(d.name), v(d.entities);
}
template <class V, class T>
void VisitGroup(V& v, T& g) {
  v(g.name), v(g.transform), v(g.entities), v(g.layer), v(g.material), v(g.firstDictionary),
      v(g.dictionaryCount), v(g.hidden);
}
template <class V, class T>
void VisitInstance(V& v, T& i) {
  v(i.name), v(i.transform), v(i.definition), v(i.layer), v(i.material), v(i.firstDictionary),
      v(i.dictionaryCount), v(i.hidden);
}
template <class V, class T>
void VisitImage(V& v, T& i) {
  v(i.file), v(i.transform), v(i.width), v(i.height), v(i.layer), v(i.hidden);
}
template <class V, class T>
void VisitDictionary(V& v, T& d) {
  v(d.name), v(d.firstAttribute), v(d.attributeCount);
}
template <class V, class T>
void VisitAttribute(V& v, T& a) {
  v(a.key), v(a.value.type), v(a.value.b), v(a.value.i), v(a.value.d), v(a.value.color), v(a.value.s);
}
template <class V, class T>
void VisitScene(V& v, T& s) {
  v(s.name), v(s.useCamera), v(s.camera);
}

// The whole model in order: `list(vector, visit)` for arrays of structs with
// strings, `raw(vector)` for arrays of plain structs, `v(field)` for the rest.
template <class V, class M>
void VisitModel(V& v, M& m) {
  v(m.folder), v(m.units), v(m.rendering), v(m.camera), v(m.root);
  v.list(m.scenes, [&](auto& s) { VisitScene(v, s); });
  v.list(m.textures, [&](auto& t) { VisitTexture(v, t); });
  v.list(m.materials, [&](auto& x) { VisitMaterial(v, x); });
  v.list(m.layers, [&](auto& x) { VisitLayer(v, x); });
  v.list(m.definitions, [&](auto& x) { VisitDefinition(v, x); });
  v.list(m.groups, [&](auto& x) { VisitGroup(v, x); });
  v.list(m.instances, [&](auto& x) { VisitInstance(v, x); });
  v.list(m.images, [&](auto& x) { VisitImage(v, x); });
  v.list(m.dictionaries, [&](auto& x) { VisitDictionary(v, x); });
  v.list(m.attributes, [&](auto& x) { VisitAttribute(v, x); });
  v.raw(m.lists), v.raw(m.vertices), v.raw(m.faces), v.raw(m.faceLooks), v.raw(m.loopStarts), v.raw(m.loopVertices),
      v.raw(m.loopEdges), v.raw(m.uvqs), v.raw(m.flatUVs), v.raw(m.edges), v.raw(m.edgeLooks);
}

// The file starts with the magic and where the header starts; the arrays
// follow (from the second page on when they were built in the file), and
// the header, with every small field and each array's count and place,
// comes last, at a multiple of 8 bytes.
constexpr std::uint64_t kPreambleBytes = sizeof kMagic + sizeof(std::uint64_t);

// pwrite may write fewer bytes than asked, so it loops; an interrupted call is retried, and a
// zero-byte write counts as failure so the loop cannot spin.
bool WriteAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// For example, 13 becomes 16 and 16 stays 16.
std::uint64_t RoundUp8(std::uint64_t n) { return (n + 7) / 8 * 8; }

class Writer {
 public:
  // Writing starts after the preamble and after every block already in the file, rounded to 8:
  // with no arrays that is 16.
  Writer(int fd, const MemoryFileArrays* arrays)
      : fd_(fd), arrays_(arrays), end_(RoundUp8(std::max(kPreambleBytes, arrays ? arrays->End() : 0))) {}

  // A string is its 64-bit length and then its bytes, with no end mark or padding, so header
  // fields are unaligned and the reader copies them with memcpy.
  void operator()(const std::string& s) {
    (*this)(static_cast<std::uint64_t>(s.size()));
    header_.append(s);
  }
  template <class T>
  void operator()(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    header_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  template <class T, class F>
  void list(const std::vector<T>& items, F visit) {
    (*this)(static_cast<std::uint64_t>(items.size()));
    for (const T& item : items) visit(item);
  }
  // An array's count and where it lies: in its block of the file, or
  // written after the file's end.
  template <class T>
  void raw(const ModelArray<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint64_t offset = 0;
    // Only an array whose data is the start of a block keeps that block's offset; an empty array
    // gets offset 0 and nothing is written.
    if (!items.empty() && !(arrays_ && arrays_->OffsetOf(items.data(), offset))) {
      offset = end_;
      const std::size_t bytes = items.size() * sizeof(T);
      // Once a write fails, no more are tried, but the header still gets every count and offset.
      ok_ = ok_ && WriteAt(fd_, reinterpret_cast<const char*>(items.data()), bytes, offset);
      // Keeps each appended array, and the header, at a multiple of 8 so the reader's alignment
      // check holds: 20 bytes written at 16 put the next array at 40.
      end_ = RoundUp8(end_ + bytes);
    }
    (*this)(static_cast<std::uint64_t>(items.size()));
    (*this)(offset);
  }
  // The preamble goes last, so its magic is written only after the arrays and the header were.
  bool Finish() {
    char preamble[kPreambleBytes];
    std::memcpy(preamble, kMagic, sizeof kMagic);
    std::memcpy(preamble + sizeof kMagic, &end_, sizeof end_);
    return ok_ && WriteAt(fd_, header_.data(), header_.size(), end_) &&
           WriteAt(fd_, preamble, sizeof preamble, 0);
  }

 private:
  int fd_;
  const MemoryFileArrays* arrays_;
  std::uint64_t end_;
  std::string header_;
  bool ok_ = true;
};

// Reads the header, from `at` to `size`; the arrays it places lie between
// the preamble and the header.
class Reader {
 public:
  // headerStart_ takes at_'s starting value, which needs at_ to be declared before it.
  Reader(char* data, std::size_t size, std::size_t at, std::shared_ptr<const void> keeper)
      : data_(data), size_(size), at_(at), keeper_(std::move(keeper)) {}

  void operator()(std::string& s) {
    std::uint64_t length = 0;
    (*this)(length);
    // Take moves at_ past the string, so its bytes are the length bytes just before at_.
    if (!Take(length)) return;
    s.assign(data_ + at_ - length, length);
  }
  template <class T>
  void operator()(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (Take(sizeof value)) std::memcpy(&value, data_ + at_ - sizeof value, sizeof value);
  }
  template <class T, class F>
  void list(std::vector<T>& items, F visit) {
    std::uint64_t count = 0;
    (*this)(count);
    // Each item takes at least a byte: a count beyond what is left is damage.
    if (!ok_ || count > size_ - at_) {
      ok_ = false;
      return;
    }
    items.resize(count);
    for (T& item : items) visit(item);
  }
  // Large arrays are taken where they lie, not copied.
  template <class T>
  void raw(ModelArray<T>& items) {
    static_assert(alignof(T) <= 8);
    std::uint64_t count = 0, offset = 0;
    (*this)(count), (*this)(offset);
    // An empty array was written with offset 0, so its offset is not checked and the array is left
    // as it is.
    if (!ok_ || count == 0) return;
    const std::uint64_t header = static_cast<std::uint64_t>(headerStart_);
    // The array must be 8-aligned and lie between the preamble and the header; dividing keeps
    // count times the item size from overflowing, so with the header at 4096, an offset of 16 and
    // 12-byte items, at most 340 items pass.
    if (offset % 8 != 0 || offset < kPreambleBytes || offset > header || count > (header - offset) / sizeof(T)) {
      ok_ = false;
      return;
    }
    AdoptArray(items, reinterpret_cast<T*>(data_ + offset), count, keeper_);
  }
  bool Take(std::uint64_t bytes) {
    // Written as a subtraction because at_ never passes size_, so the check cannot overflow.
    if (!ok_ || bytes > size_ - at_) {
      ok_ = false;
      return false;
    }
    at_ += bytes;
    return true;
  }
  // The header must end exactly at the file's end; any bytes left over make the file unreadable.
  bool Done() const { return ok_ && at_ == size_; }

 private:
  char* data_;
  std::size_t size_;
  std::size_t at_;
  std::size_t headerStart_ = at_;
  std::shared_ptr<const void> keeper_;
  bool ok_ = true;
};

}  // namespace

// The owned folder and the warnings come before the model, in the same order ReadPackedModel takes
// them.
bool WritePackedModel(int fd, const MemoryFileArrays* arrays, const Model& model, const std::string& ownedFolder,
                      const std::vector<std::string>& warnings) {
  Writer w(fd, arrays);
  w(ownedFolder);
  w.list(warnings, [&](const std::string& s) { w(s); });
  VisitModel(w, model);
  return w.Finish();
}

bool ReadPackedModel(char* data, std::size_t size, std::shared_ptr<const void> keeper, Model& model,
                     std::string& ownedFolder, std::vector<std::string>& warnings) {
  std::uint64_t header = 0;
  // With data 8-aligned and every offset a multiple of 8, items whose alignment is at most 8 are
  // aligned where they lie.
  if (size < kPreambleBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
      reinterpret_cast<std::uintptr_t>(data) % 8 != 0)
    return false;
  std::memcpy(&header, data + sizeof kMagic, sizeof header);
  // A header at exactly the file's size passes here but fails on its first field.
  if (header < kPreambleBytes || header > size) return false;
  Reader r(data, size, static_cast<std::size_t>(header), std::move(keeper));
  r(ownedFolder);
  r.list(warnings, [&](std::string& s) { r(s); });
  VisitModel(r, model);
  return r.Done();
}

MemoryFileArrays::~MemoryFileArrays() { UnmapAll(); }

void* MemoryFileArrays::Allocate(std::size_t bytes) {
  // Read once, on the first call.
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // The first page is the preamble's.
  const std::uint64_t offset = std::max(end_, page);
  // Rounds up to whole pages, with at least one: with 4096-byte pages, 5000 bytes take 8192 and 0
  // bytes take 4096.
  const std::uint64_t rounded = (std::max<std::uint64_t>(bytes, 1) + page - 1) / page * page;
  void* p = MAP_FAILED;
  // The file is grown first so the whole mapping lies inside it.
  if (::ftruncate(fd_, static_cast<off_t>(offset + rounded)) == 0)
    p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    // Calls the installed new-handler once, then throws.
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
  }
  blocks_.push_back(Block{static_cast<char*>(p), offset, rounded});
  end_ = offset + rounded;
  return p;
}

bool MemoryFileArrays::Release(void* p, std::size_t) {
  // Only the start of a block is found; any other pointer returns false and nothing is unmapped.
  const auto block = std::find_if(blocks_.begin(), blocks_.end(), [p](const Block& b) { return b.data == p; });
  if (block == blocks_.end()) return false;
  ::munmap(block->data, block->bytes);
  // Its pages go back to the system; the file keeps its size.
  ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(block->offset),
              static_cast<off_t>(block->bytes));
  blocks_.erase(block);
  return true;
}

bool MemoryFileArrays::OffsetOf(const void* p, std::uint64_t& offset) const {
  for (const Block& b : blocks_) {
    if (b.data == p) {
      offset = b.offset;
      return true;
    }
  }
  return false;
}

void MemoryFileArrays::UnmapAll() {
  // The list is cleared so the destructor does not unmap the blocks a second time.
  for (const Block& b : blocks_) ::munmap(b.data, b.bytes);
  blocks_.clear();
}

}  // namespace tessary
