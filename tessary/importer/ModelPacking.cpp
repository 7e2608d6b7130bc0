#include "ModelPacking.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <unistd.h>

namespace tessary {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'Y', 'M', 'P', 'K', '1', '\0'};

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
  v.raw(m.lists), v.raw(m.vertices), v.raw(m.faces), v.raw(m.loops), v.raw(m.loopVertices),
      v.raw(m.loopEdges), v.raw(m.uvqs), v.raw(m.edges), v.raw(m.edgeUses), v.raw(m.vertexEdgeStart),
      v.raw(m.vertexEdges);
}

// Small fields gather in a buffer; large arrays go from their own memory
// straight to the file, each at a multiple of 8 bytes from the start so that
// the reader can take them in place.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}

  void operator()(const std::string& s) {
    (*this)(static_cast<std::uint64_t>(s.size()));
    buffer_.append(s);
  }
  template <class T>
  void operator()(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    buffer_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  template <class T, class F>
  void list(const std::vector<T>& items, F visit) {
    (*this)(static_cast<std::uint64_t>(items.size()));
    for (const T& item : items) visit(item);
  }
  template <class T>
  void raw(const std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    (*this)(static_cast<std::uint64_t>(items.size()));
    buffer_.append((8 - (written_ + buffer_.size()) % 8) % 8, '\0');
    Flush();
    Put(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(T));
  }
  bool Finish() {
    Flush();
    return ok_;
  }

 private:
  void Flush() {
    Put(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void Put(const char* data, std::size_t size) {
    while (ok_ && size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        return;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      written_ += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  std::string buffer_;
  std::size_t written_ = 0;
  bool ok_ = true;
};

class Reader {
 public:
  Reader(const char* data, std::size_t size) : data_(data), size_(size) {}

  void operator()(std::string& s) {
    std::uint64_t length = 0;
    (*this)(length);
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
  template <class T>
  void raw(std::vector<T>& items) {
    std::uint64_t count = 0;
    (*this)(count);
    if (!Take((8 - at_ % 8) % 8) || count > (size_ - at_) / sizeof(T)) {
      ok_ = false;
      return;
    }
    const auto* first = reinterpret_cast<const T*>(data_ + at_);
    items.assign(first, first + count);
    at_ += count * sizeof(T);
  }
  bool Take(std::uint64_t bytes) {
    if (!ok_ || bytes > size_ - at_) {
      ok_ = false;
      return false;
    }
    at_ += bytes;
    return true;
  }
  bool Done() const { return ok_ && at_ == size_; }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

bool WritePackedModel(int fd, const Model& model, const std::string& ownedFolder,
                      const std::vector<std::string>& warnings) {
  Writer w(fd);
  for (const char c : kMagic) w(c);
  w(ownedFolder);
  w.list(warnings, [&](const std::string& s) { w(s); });
  VisitModel(w, model);
  return w.Finish();
}

bool ReadPackedModel(const char* data, std::size_t size, Model& model, std::string& ownedFolder,
                     std::vector<std::string>& warnings) {
  if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  Reader r(data, size);
  r.Take(sizeof kMagic);
  r(ownedFolder);
  r.list(warnings, [&](std::string& s) { r(s); });
  VisitModel(r, model);
  return r.Done();
}

}  // namespace tessary
