// The TS* calls over the model store: model, entity lists, views, entity and
// drawing-element attributes, groups, components, faces, loops, edges,
// vertices, images, layers, materials, textures, cameras, scenes, rendering
// options, typed values and strings. No exception leaves these functions.
#include "TessaryAPI.h"

#include "ExpandedSize.h"
#include "Handles.h"
#include "HelperObjects.h"
#include "ImportProcess.h"
#include "ModelFolder.h"
#include "ModelImporter.h"
#include "ModelLoader.h"
#include "ModelStore.h"
#include "TestPoint.h"
#include "tessary/text/Translate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

using namespace tessary;

namespace {

// Each caller-owned object starts with a tag word. AsString and AsValue compare it, so a string
// reference passed where a typed value is wanted (or the reverse) is rejected as an invalid
// argument rather than used.
constexpr std::uint32_t kStringMagic = 0x53545247;  // "STRG"
constexpr std::uint32_t kValueMagic = 0x5456414C;   // "TVAL"

// Heap object behind a TSStringRef. TSStringCreate makes it empty, FillString fills it from any
// name getter, the UTF-8 and UTF-16 getters read it back, and TSStringRelease frees it.
struct StringObject {
  std::uint32_t magic = kStringMagic;
  std::string utf8;
};

// Heap object behind a TSTypedValueRef. ReadValue treats ValueType::Empty as holding nothing, and
// FillValue overwrites the whole value on each fill.
struct ValueObject {
  std::uint32_t magic = kValueMagic;
  Value value;
};

// Kept per thread, so a load failing on one thread does not overwrite the message another thread
// is reading. TessaryStandInLastError hands out a pointer into this thread's copy, which stays
// good until the next load on that thread changes it.
thread_local std::string lastError;
// Counts TSInitialize calls not yet matched by TSTerminate. It is one counter shared by all
// threads.
int initializeCount = 0;
// The most faces and edges a model may expand to, and how the user raises it.
std::uint64_t expansionLimit = TS_STANDIN_DEFAULT_EXPANSION_LIMIT;
std::string expansionHint;
// Who hears how a model load goes (TessaryStandInSetLoadReport).
TSStandInLoadReport loadReport = nullptr;
void* loadContext = nullptr;

// The import process asks this about ten times a second whether to stop:
// each time the load is reported as going on.
int ImportGoesOn() {
  // Returns 1 when the LoadWatch says to stop and 0 to keep going. The two zeros are the progress
  // numbers passed with the importing stage.
  return LoadWatch{loadReport, loadContext, CancelQuery()}.Stop(TS_STANDIN_LOAD_IMPORTING, 0, 0) ? 1 : 0;
}

// Reinterprets the caller's opaque reference and accepts it only when the tag word matches. A null
// reference gives null.
StringObject* AsString(TSStringRef ref) {
  auto* s = reinterpret_cast<StringObject*>(ref);
  return s && s->magic == kStringMagic ? s : nullptr;
}

// Same check as AsString, against the typed-value tag.
ValueObject* AsValue(TSTypedValueRef ref) {
  auto* v = reinterpret_cast<ValueObject*>(ref);
  return v && v->magic == kValueMagic ? v : nullptr;
}

// The create and release calls of the caller-owned objects: `as` gives the
// object behind a reference, or null when the reference is not one.
template <class Object, class Ref>
TSResult CreateObject(Ref* out) {
  // The output is checked before allocating, so a null output pointer never leaks an object.
  if (!out) return TS_ERROR_NULL_OUTPUT;
  // The nothrow form turns allocation failure into TS_ERROR_INTERNAL instead of an exception
  // crossing the C boundary.
  auto* o = new (std::nothrow) Object;
  if (!o) return TS_ERROR_INTERNAL;
  *out = reinterpret_cast<Ref>(o);
  return TS_OK;
}

template <class Object, class Ref>
TSResult ReleaseObject(Ref* ref, Object* (*as)(Ref)) {
  // A null pointer-to-reference is an output error, a null reference inside it is an input error,
  // and a reference of the wrong type is an invalid argument. In all three cases nothing is freed
  // and *ref is left as it was.
  if (!ref) return TS_ERROR_NULL_OUTPUT;
  if (!*ref) return TS_ERROR_NULL_INPUT;
  Object* o = as(*ref);
  if (!o) return TS_ERROR_INVALID_ARGUMENT;
  // The tag is zeroed before delete, so the block no longer carries it.
  o->magic = 0;
  delete o;
  *ref = nullptr;
  return TS_OK;
}

// Gives the number of valid indexes of a kind in one model, the bound that Resolve and ResolveAny
// check. Camera has one more than scenes: index 0 is the model's own camera and index k is the
// camera of scene k-1. RenderingOptions and Model have exactly one each, at index 0. The loop
// count is the size of loopStarts.
[[gnu::always_inline]] inline std::size_t CountOf(const Model& m, Kind kind) {
  switch (kind) {
    case Kind::Entities: return m.lists.size();
    case Kind::Group: return m.groups.size();
    case Kind::Instance: return m.instances.size();
    case Kind::Definition: return m.definitions.size();
    case Kind::Face: return m.faces.size();
    case Kind::Loop: return m.loopStarts.size();
    case Kind::Edge: return m.edges.size();
    case Kind::Vertex: return m.vertices.size();
    case Kind::Image: return m.images.size();
    case Kind::Layer: return m.layers.size();
    case Kind::Material: return m.materials.size();
    case Kind::Texture: return m.textures.size();
    case Kind::Camera: return m.scenes.size() + 1;
    case Kind::Scene: return m.scenes.size();
    case Kind::RenderingOptions: return 1;
    case Kind::Dictionary: return m.dictionaries.size();
    case Kind::Model: return 1;
  }
  // Reached only for a Kind value outside the listed cases. A count of 0 then makes every index
  // fail the bound check.
  return 0;
}

// Finds the model object behind ref, which must be of the given kind. The
// kind is known where it is called, so each call site checks its one count.
template <Kind kind>
inline TSResult Resolve(const void* ref, Model*& model, Index& index) {
  // Decode unpacks model, kind and index from the reference. A reference that yields no model, has
  // another kind, or has an index at or past the model's current count of that kind fails as an
  // invalid argument.
  if (!ref) return TS_ERROR_NULL_INPUT;
  const Decoded d = Decode(ref);
  if (!d.model || d.kind != kind || d.index >= CountOf(*d.model, kind))
    return TS_ERROR_INVALID_ARGUMENT;
  // Released pool materials keep their slot in the vector, so the index bound alone would still
  // accept them. This flag makes a released material reference fail every material call.
  if constexpr (kind == Kind::Material) {
    if (d.model->materials[d.index].released) return TS_ERROR_INVALID_ARGUMENT;
  }
  model = d.model;
  // The index is narrowed to Index only after the bound check has passed.
  index = static_cast<Index>(d.index);
  return TS_OK;
}

// A set of kinds, one bit per kind.
constexpr std::uint64_t KindSet(std::initializer_list<Kind> kinds) {
  std::uint64_t set = 0;
  for (Kind k : kinds) set |= std::uint64_t(1) << static_cast<unsigned>(k);
  return set;
}

// Resolves one of several kinds (entity and drawing-element views).
inline TSResult ResolveAny(const void* ref, std::uint64_t kinds, Model*& model, Kind& kind,
                           Index& index) {
  // Runs the same checks as Resolve, but the kind is tested for membership in the set, and the
  // index is bounded by that kind's own count. The kind found is handed back so the caller can
  // switch on it.
  if (!ref) return TS_ERROR_NULL_INPUT;
  const Decoded d = Decode(ref);
  if (!d.model || !((kinds >> static_cast<unsigned>(d.kind)) & 1) ||
      d.index >= CountOf(*d.model, d.kind))
    return TS_ERROR_INVALID_ARGUMENT;
  model = d.model;
  kind = d.kind;
  index = static_cast<Index>(d.index);
  return TS_OK;
}

template <class Ref>
Ref RefTo(const Model& m, Kind kind, std::size_t index) {
  return MakeRef<Ref>(kind, m.slot, index);
}

// Fills a caller's array with up to len of n items made by make(i).
template <class Ref, class Make>
TSResult FillList(std::size_t n, std::size_t len, Ref items[], std::size_t* count, Make make) {
  // items may be null only when len is 0, which lets a caller ask for nothing. *count receives how
  // many items were written, never the total n. Example: n = 5 and len = 3 write items[0..2] and
  // set *count to 3; n = 2 and len = 10 write two and set 2.
  if (!count || (len != 0 && !items)) return TS_ERROR_NULL_OUTPUT;
  std::size_t k = std::min(n, len);
  for (std::size_t i = 0; i < k; ++i) items[i] = make(i);
  *count = k;
  return TS_OK;
}

// Fills a caller's array with up to len references of one kind to the n
// consecutive items that start at first.
template <class Ref>
TSResult FillRun(const Model& m, Kind kind, std::size_t first, std::size_t n, std::size_t len,
                 Ref items[], std::size_t* count) {
  // Example: first = 40 and n = 3 give references to indexes 40, 41 and 42 of that kind.
  return FillList(n, len, items, count,
                  [&](std::size_t i) { return RefTo<Ref>(m, kind, first + i); });
}

// Shared tail of every GetNum call. The count is written only when the pointer is not null.
TSResult SetCount(std::size_t n, std::size_t* count) {
  if (!count) return TS_ERROR_NULL_OUTPUT;
  *count = n;
  return TS_OK;
}

template <class Fn>
TSResult Guard(Fn fn) {
  // Catch-all boundary: any exception, allocation failure included, becomes TS_ERROR_INTERNAL, so
  // nothing unwinds through the extern "C" functions.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return TS_ERROR_INTERNAL;
  } catch (...) {
    return TS_ERROR_INTERNAL;
  }
}

TSResult FillString(TSStringRef out, const std::string& text) {
  // The tag is looked up first, but the null test decides the error. A null out is an output
  // error; a non-null out without the string tag is an invalid argument.
  StringObject* s = AsString(out);
  if (!out) return TS_ERROR_NULL_OUTPUT;
  if (!s) return TS_ERROR_INVALID_ARGUMENT;
  return Guard([&] {
    // Replaces the previous contents whole. The copy may allocate, hence the guard.
    s->utf8 = text;
    return TS_OK;
  });
}

TSResult FillValue(TSTypedValueRef out, const Value& value) {
  ValueObject* v = AsValue(out);
  if (!out) return TS_ERROR_NULL_OUTPUT;
  if (!v) return TS_ERROR_INVALID_ARGUMENT;
  return Guard([&] {
    // Assigning a value that carries a string may allocate, so it runs inside Guard like
    // FillString.
    v->value = value;
    return TS_OK;
  });
}

template <class T>
TSResult Put(T* out, const T& value) {
  if (!out) return TS_ERROR_NULL_OUTPUT;
  *out = value;
  return TS_OK;
}

TSResult PutTransform(TSTransformation* out, const Transform& t) {
  if (!out) return TS_ERROR_NULL_OUTPUT;
  // Copies the whole t.m array byte for byte into out->values, keeping element order.
  std::memcpy(out->values, t.m, sizeof t.m);
  return TS_OK;
}

// Decodes UTF-8; each byte of a malformed sequence becomes U+FFFD.
template <class Sink>
void DecodeUtf8(const std::string& s, Sink sink) {
  // Walks the bytes once and hands each UTF-16 code unit to sink. Both the length call and the
  // copy call use it, so their counts always agree.
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t need = 0;
    std::uint32_t min = 0;
    // The lead byte decides the sequence length and the smallest code point that length may hold.
    // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms. Leads above
    // 0xF4 would exceed U+10FFFF.
    if (c < 0x80) cp = c;
    else if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, need = 1, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) cp = c & 0x0F, need = 2, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, need = 3, min = 0x10000;
    else {
      // A stray continuation byte or an impossible lead byte yields one U+FFFD, and the scan moves
      // on by one byte.
      sink(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      // A sequence cut off by the end of the string fails here.
      if (i + k >= s.size()) ok = false;
      else {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) ok = false;
        else cp = (cp << 6) | (b & 0x3F);
      }
    }
    // Rejects overlong forms (cp below min), values past U+10FFFF and surrogate values. Only the
    // lead byte is skipped, so its continuation bytes are then met one by one and each becomes
    // U+FFFD too. Example: E0 80 80 gives cp 0, which is below 0x800, so three U+FFFD come out.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      sink(0xFFFD);
      ++i;
      continue;
    }
    // Code points above U+FFFF become a surrogate pair. Example: 0x1F600 minus 0x10000 is 0xF600;
    // 0xF600 >> 10 is 0x3D, giving 0xD83D, and 0xF600 & 0x3FF is 0x200, giving 0xDE00.
    if (cp >= 0x10000) {
      sink(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      sink(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      // Example: the bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9. That is one unit, and i then
      // advances by two.
      sink(static_cast<std::uint16_t>(cp));
    }
    i += need + 1;
  }
}

const Camera& CameraOf(const Model& m, Index index) {
  // Index 0 is the model camera and any other index k is the camera of scene k-1. Resolve has
  // already bounded index by scenes.size() + 1, so k-1 is in range.
  return index == 0 ? m.camera : m.scenes[index - 1].camera;
}

}  // namespace

extern "C" {

// ---- Library ----------------------------------------------------------------

TSResult TSInitialize(void) {
  // Calls nest; each one must be matched by a TSTerminate.
  ++initializeCount;
  return TS_OK;
}

TSResult TSTerminate(void) {
  // The shared material pool is dropped only when the last matching terminate arrives. Extra
  // terminates made while the count is zero do nothing.
  if (initializeCount > 0 && --initializeCount == 0) DropPool();
  return TS_OK;
}

// Returns this thread's message. A successful load leaves it empty, because success clears it.
const char* TessaryStandInLastError(void) { return lastError.c_str(); }

// The report and its context are process-wide and are used by every later load on any thread.
void TessaryStandInSetLoadReport(TSStandInLoadReport report, void* context) {
  loadReport = report;
  loadContext = context;
}

// A null hint is stored as an empty string, which selects the load error message without a hint.
void TessaryStandInSetExpansionLimit(uint64_t maxFacesAndEdges, const char* howToRaise) {
  expansionLimit = maxFacesAndEdges;
  expansionHint = howToRaise ? howToRaise : "";
}

// ---- Strings ------------------------------------------------------------------

TSResult TSStringCreate(TSStringRef* string) {
  TS_TEST_POINT(TSStringCreate, string);
  // On success the caller owns the new empty string and must free it with TSStringRelease.
  return CreateObject<StringObject>(string);
}

TSResult TSStringRelease(TSStringRef* string) {
  TS_TEST_POINT(TSStringRelease, string);
  // On success the caller's reference is set to null.
  return ReleaseObject(string, AsString);
}

TSResult TSStringGetUTF16Length(TSStringRef string, size_t* length) {
  TS_TEST_POINT(TSStringGetUTF16Length, string, length);
  // Errors are checked in a fixed order: input first, then type, then output.
  if (!string) return TS_ERROR_NULL_INPUT;
  StringObject* s = AsString(string);
  if (!s) return TS_ERROR_INVALID_ARGUMENT;
  if (!length) return TS_ERROR_NULL_OUTPUT;
  std::size_t n = 0;
  // Runs the full decode just to count units, so the result is the exact buffer size
  // TSStringGetUTF16 needs. No terminator is counted.
  DecodeUtf8(s->utf8, [&](std::uint16_t) { ++n; });
  *length = n;
  return TS_OK;
}

TSResult TSStringGetUTF16(TSStringRef string, size_t len, uint16_t chars[], size_t* count) {
  TS_TEST_POINT(TSStringGetUTF16, string, len, chars, count);
  if (!string) return TS_ERROR_NULL_INPUT;
  StringObject* s = AsString(string);
  if (!s) return TS_ERROR_INVALID_ARGUMENT;
  // A null chars is allowed only together with len 0.
  if (!count || (len != 0 && !chars)) return TS_ERROR_NULL_OUTPUT;
  std::size_t n = 0;
  // Units past len are still decoded but dropped. *count is the number written, not the full
  // length, and no terminator is added. Example: the text "aé" with len 1 writes only 'a' and sets
  // count to 1.
  DecodeUtf8(s->utf8, [&](std::uint16_t unit) {
    if (n < len) chars[n++] = unit;
  });
  *count = n;
  return TS_OK;
}

TSResult TSStringGetUTF8Length(TSStringRef string, size_t* length) {
  TS_TEST_POINT(TSStringGetUTF8Length, string, length);
  if (!string) return TS_ERROR_NULL_INPUT;
  StringObject* s = AsString(string);
  if (!s) return TS_ERROR_INVALID_ARGUMENT;
  // This is the byte count without a terminator, so TSStringGetUTF8 needs a buffer one byte
  // longer.
  return Put(length, s->utf8.size());
}

TSResult TSStringGetUTF8(TSStringRef string, size_t len, char chars[], size_t* count) {
  TS_TEST_POINT(TSStringGetUTF8, string, len, chars, count);
  if (!string) return TS_ERROR_NULL_INPUT;
  StringObject* s = AsString(string);
  if (!s) return TS_ERROR_INVALID_ARGUMENT;
  if (!count || (len != 0 && !chars)) return TS_ERROR_NULL_OUTPUT;
  // len includes room for the terminator. Example: "abc" with len 2 copies "a" plus a terminator
  // and sets count to 1. With len 4 it copies all three bytes and sets 3. With len 0 nothing is
  // written and count is 0.
  std::size_t n = len == 0 ? 0 : std::min(len - 1, s->utf8.size());
  if (len != 0) {
    std::memcpy(chars, s->utf8.data(), n);
    chars[n] = '\0';
  }
  *count = n;
  return TS_OK;
}

// ---- Typed values ------------------------------------------------------------

TSResult TSTypedValueCreate(TSTypedValueRef* value) {
  TS_TEST_POINT(TSTypedValueCreate, value);
  // Same ownership as strings: the caller frees the value with TSTypedValueRelease.
  return CreateObject<ValueObject>(value);
}

TSResult TSTypedValueRelease(TSTypedValueRef* value) {
  TS_TEST_POINT(TSTypedValueRelease, value);
  return ReleaseObject(value, AsValue);
}

TSResult TSTypedValueGetType(TSTypedValueRef value, TSTypedValueType* type) {
  TS_TEST_POINT(TSTypedValueGetType, value, type);
  if (!value) return TS_ERROR_NULL_INPUT;
  ValueObject* v = AsValue(value);
  if (!v) return TS_ERROR_INVALID_ARGUMENT;
  // The internal type is cast straight to the public enum, which relies on ValueType and
  // TSTypedValueType having matching numeric values.
  return Put(type, static_cast<TSTypedValueType>(v->value.type));
}

namespace {
TSResult ReadValue(TSTypedValueRef value, const Value*& out) {
  if (!value) return TS_ERROR_NULL_INPUT;
  ValueObject* v = AsValue(value);
  if (!v) return TS_ERROR_INVALID_ARGUMENT;
  // Shared front of the typed getters. An empty value reports TS_ERROR_NO_VALUE before the output
  // pointer is even checked.
  if (v->value.type == ValueType::Empty) return TS_ERROR_NO_VALUE;
  out = &v->value;
  return TS_OK;
}
}  // namespace

TSResult TSTypedValueGetBool(TSTypedValueRef value, bool* out) {
  TS_TEST_POINT(TSTypedValueGetBool, value, out);
  const Value* v = nullptr;
  if (TSResult r = ReadValue(value, v)) return r;
  if (!out) return TS_ERROR_NULL_OUTPUT;
  // Int32 converts to bool as nonzero. Any other stored type fails.
  if (v->type == ValueType::Bool) *out = v->b;
  else if (v->type == ValueType::Int32) *out = v->i != 0;
  else return TS_ERROR_INVALID_ARGUMENT;
  return TS_OK;
}

TSResult TSTypedValueGetInt32(TSTypedValueRef value, int32_t* out) {
  TS_TEST_POINT(TSTypedValueGetInt32, value, out);
  const Value* v = nullptr;
  if (TSResult r = ReadValue(value, v)) return r;
  if (!out) return TS_ERROR_NULL_OUTPUT;
  // A stored Bool converts to 1 or 0.
  if (v->type == ValueType::Int32) *out = v->i;
  else if (v->type == ValueType::Bool) *out = v->b ? 1 : 0;
  else return TS_ERROR_INVALID_ARGUMENT;
  return TS_OK;
}

TSResult TSTypedValueGetDouble(TSTypedValueRef value, double* out) {
  TS_TEST_POINT(TSTypedValueGetDouble, value, out);
  const Value* v = nullptr;
  if (TSResult r = ReadValue(value, v)) return r;
  if (!out) return TS_ERROR_NULL_OUTPUT;
  // Int32 widens to double. A Bool does not convert here.
  if (v->type == ValueType::Double) *out = v->d;
  else if (v->type == ValueType::Int32) *out = v->i;
  else return TS_ERROR_INVALID_ARGUMENT;
  return TS_OK;
}

TSResult TSTypedValueGetColor(TSTypedValueRef value, TSColor* out) {
  TS_TEST_POINT(TSTypedValueGetColor, value, out);
  const Value* v = nullptr;
  if (TSResult r = ReadValue(value, v)) return r;
  if (!out) return TS_ERROR_NULL_OUTPUT;
  // Colors get no conversion from any other type.
  if (v->type != ValueType::Color) return TS_ERROR_INVALID_ARGUMENT;
  *out = v->color;
  return TS_OK;
}

TSResult TSTypedValueGetString(TSTypedValueRef value, TSStringRef out) {
  TS_TEST_POINT(TSTypedValueGetString, value, out);
  const Value* v = nullptr;
  if (TSResult r = ReadValue(value, v)) return r;
  // On a type mismatch, a null output reports the output error; otherwise the mismatch is an
  // invalid argument.
  if (v->type != ValueType::String) return out ? TS_ERROR_INVALID_ARGUMENT : TS_ERROR_NULL_OUTPUT;
  return FillString(out, v->s);
}

// ---- Model ----------------------------------------------------------------------

TSResult TSModelCreateFromFileWithStatus(TSModelRef* model, const char* path,
                                         TSModelLoadStatus* status) {
  TS_TEST_POINT(TSModelCreateFromFileWithStatus, model, path, status);
  if (!model) return TS_ERROR_NULL_OUTPUT;
  if (!path) {
    // Sets lastError before returning so the host can read why the call failed. Nothing has been
    // loaded at this point.
    lastError = _("no model path given");
    return TS_ERROR_NULL_INPUT;
  }
  return Guard([&]() -> TSResult {
    std::string error;
    // Our own format by its extension; every other file goes to the importer.
    const bool own = IsOwnModelPath(path);
    // Other formats are read in a child process: the import library cannot
    // take the host down with a file it fails on.
    std::vector<std::string> warnings;
    // The model stays owned by this unique_ptr until registration succeeds, so every early return
    // below frees it.
    std::unique_ptr<Model> loaded;
    if (own) {
      // Own-format files load in this process. The watch can report progress and stop the load.
      loaded = LoadModelFile(path, error, LoadWatch{loadReport, loadContext, CancelQuery()});
      // As for imported models (done in the import's own process).
      if (loaded) DropTexturesOutsideFolder(*loaded, {}, warnings);
    } else {
      // Asking once before starting the child lets a cancel that is already pending stop the load
      // without spawning the import.
      if (ImportGoesOn() != 0) {
        lastError = Tr("%s: the load was cancelled", path);
        return TS_ERROR_LOAD_FAILED;
      }
      // Passes ImportGoesOn on so the import can also be stopped while it runs. The child's
      // warnings come back through warnings.
      loaded = ImportModelFileInChild(path, &ImportGoesOn, error, warnings);
    }
    // Warnings are recorded whether or not the load succeeded.
    for (const std::string& warning : warnings) AddWarning(warning);
    if (!loaded) {
      lastError = error;
      return TS_ERROR_LOAD_FAILED;
    }
    // The size is checked before registration, so a model over the limit never gets a reference.
    if (const std::uint64_t size = ExpandedFacesAndEdges(*loaded); size > expansionLimit) {
      // A count equal to UINT64_MAX is treated as having reached the top of its range. It is
      // worded as more than that number rather than as the number itself.
      const std::string count = size == UINT64_MAX ? Tr("more than %s", "18446744073709551615") : std::to_string(size);
      // With no hint set, the message names only the limit. Otherwise it appends the hint given to
      // TessaryStandInSetExpansionLimit.
      lastError = expansionHint.empty()
                      ? Tr("%s: the model expands to %s faces and edges through its component instances, more "
                           "than the limit of %s that this host sets",
                           path, count, expansionLimit)
                      : Tr("%s: the model expands to %s faces and edges through its component instances, more "
                           "than the limit of %s; %s",
                           path, count, expansionLimit, expansionHint);
      return TS_ERROR_LOAD_FAILED;
    }
    // kNone means no registry slot was free. The unique_ptr then frees the model on return.
    if (RegisterModel(loaded.get()) == kNone) {
      lastError = Tr("%s: too many models open at once", path);
      return TS_ERROR_LOAD_FAILED;
    }
    // From here on the registry slot owns the model, and TSModelRelease deletes it.
    Model* m = loaded.release();
    lastError.clear();
    *model = RefTo<TSModelRef>(*m, Kind::Model, 0);
    // status is optional and written only on success. On any failure it is left untouched and the
    // reason is in lastError.
    if (status) *status = TSModelLoadStatus_Success;
    return TS_OK;
  });
}

TSResult TSModelRelease(TSModelRef* model) {
  TS_TEST_POINT(TSModelRelease, model);
  if (!model) return TS_ERROR_NULL_OUTPUT;
  Model* m = nullptr;
  Index i = 0;
  if (TSResult r = Resolve<Kind::Model>(*model, m, i)) return r;
  UnregisterModel(m->slot);
  delete m;
  *model = nullptr;
  return TS_OK;
}

// Declares m and index in the calling function and returns any Resolve error from it. Because it
// declares names, it can appear only once per scope.
#define TS_RESOLVE(kind, ref)                          \
  Model* m = nullptr;                                  \
  Index index = 0;                                     \
  if (TSResult r = Resolve<Kind::kind>(ref, m, index)) \
    return r;

TSResult TSModelGetEntities(TSModelRef model, TSEntitiesRef* entities) {
  TS_TEST_POINT(TSModelGetEntities, model, entities);
  // The top-level list, group contents and definition contents all share one array of entity
  // lists. m->root picks the top-level one.
  TS_RESOLVE(Model, model)
  return Put(entities, RefTo<TSEntitiesRef>(*m, Kind::Entities, m->root));
}

TSResult TSModelGetUnits(TSModelRef model, TSModelUnits* units) {
  TS_TEST_POINT(TSModelGetUnits, model, units);
  TS_RESOLVE(Model, model)
  return Put(units, m->units);
}

TSResult TSModelGetRenderingOptions(TSModelRef model, TSRenderingOptionsRef* options) {
  TS_TEST_POINT(TSModelGetRenderingOptions, model, options);
  // There is one rendering options object per model, always at index 0.
  TS_RESOLVE(Model, model)
  return Put(options, RefTo<TSRenderingOptionsRef>(*m, Kind::RenderingOptions, 0));
}

TSResult TSModelGetCamera(TSModelRef model, TSCameraRef* camera) {
  TS_TEST_POINT(TSModelGetCamera, model, camera);
  // Camera index 0 is the model's own camera; scene cameras follow from index 1.
  TS_RESOLVE(Model, model)
  return Put(camera, RefTo<TSCameraRef>(*m, Kind::Camera, 0));
}

TSResult TSModelGetNumScenes(TSModelRef model, size_t* count) {
  TS_TEST_POINT(TSModelGetNumScenes, model, count);
  TS_RESOLVE(Model, model)
  return SetCount(m->scenes.size(), count);
}

TSResult TSModelGetScenes(TSModelRef model, size_t len, TSSceneRef scenes[], size_t* count) {
  TS_TEST_POINT(TSModelGetScenes, model, len, scenes, count);
  // Model-wide lists (scenes, layers, definitions, materials) run from index 0 over the whole
  // array.
  TS_RESOLVE(Model, model)
  return FillRun(*m, Kind::Scene, 0, m->scenes.size(), len, scenes, count);
}

TSResult TSModelGetNumLayers(TSModelRef model, size_t* count) {
  TS_TEST_POINT(TSModelGetNumLayers, model, count);
  TS_RESOLVE(Model, model)
  return SetCount(m->layers.size(), count);
}

TSResult TSModelGetLayers(TSModelRef model, size_t len, TSLayerRef layers[], size_t* count) {
  TS_TEST_POINT(TSModelGetLayers, model, len, layers, count);
  TS_RESOLVE(Model, model)
  return FillRun(*m, Kind::Layer, 0, m->layers.size(), len, layers, count);
}

TSResult TSModelGetNumComponentDefinitions(TSModelRef model, size_t* count) {
  TS_TEST_POINT(TSModelGetNumComponentDefinitions, model, count);
  TS_RESOLVE(Model, model)
  return SetCount(m->definitions.size(), count);
}

TSResult TSModelGetComponentDefinitions(TSModelRef model, size_t len,
                                        TSComponentDefinitionRef definitions[], size_t* count) {
  TS_TEST_POINT(TSModelGetComponentDefinitions, model, len, definitions, count);
  TS_RESOLVE(Model, model)
  return FillRun(*m, Kind::Definition, 0, m->definitions.size(), len, definitions, count);
}

TSResult TSModelGetNumMaterials(TSModelRef model, size_t* count) {
  TS_TEST_POINT(TSModelGetNumMaterials, model, count);
  TS_RESOLVE(Model, model)
  return SetCount(m->materials.size(), count);
}

TSResult TSModelGetMaterials(TSModelRef model, size_t len, TSMaterialRef materials[],
                             size_t* count) {
  TS_TEST_POINT(TSModelGetMaterials, model, len, materials, count);
  TS_RESOLVE(Model, model)
  return FillRun(*m, Kind::Material, 0, m->materials.size(), len, materials, count);
}

// ---- Entity lists ----------------------------------------------------------------

TSResult TSEntitiesGetNumGroups(TSEntitiesRef entities, size_t* count) {
  TS_TEST_POINT(TSEntitiesGetNumGroups, entities, count);
  // Each entity list stores, for every item kind, a first index and a count into the model-wide
  // arrays. A list's items of one kind are therefore consecutive.
  TS_RESOLVE(Entities, entities)
  return SetCount(m->lists[index].groupCount, count);
}

TSResult TSEntitiesGetGroups(TSEntitiesRef entities, size_t len, TSGroupRef groups[],
                             size_t* count) {
  TS_TEST_POINT(TSEntitiesGetGroups, entities, len, groups, count);
  TS_RESOLVE(Entities, entities)
  const EntityList& l = m->lists[index];
  // The list's groups are the groupCount entries starting at firstGroup. The calls for instances,
  // faces and images below use their own first and count fields the same way.
  return FillRun(*m, Kind::Group, l.firstGroup, l.groupCount, len, groups, count);
}

TSResult TSEntitiesGetNumInstances(TSEntitiesRef entities, size_t* count) {
  TS_TEST_POINT(TSEntitiesGetNumInstances, entities, count);
  TS_RESOLVE(Entities, entities)
  return SetCount(m->lists[index].instanceCount, count);
}

TSResult TSEntitiesGetInstances(TSEntitiesRef entities, size_t len,
                                TSComponentInstanceRef instances[], size_t* count) {
  TS_TEST_POINT(TSEntitiesGetInstances, entities, len, instances, count);
  TS_RESOLVE(Entities, entities)
  const EntityList& l = m->lists[index];
  return FillRun(*m, Kind::Instance, l.firstInstance, l.instanceCount, len, instances, count);
}

TSResult TSEntitiesGetNumFaces(TSEntitiesRef entities, size_t* count) {
  TS_TEST_POINT(TSEntitiesGetNumFaces, entities, count);
  TS_RESOLVE(Entities, entities)
  return SetCount(m->lists[index].faceCount, count);
}

TSResult TSEntitiesGetFaces(TSEntitiesRef entities, size_t len, TSFaceRef faces[],
                            size_t* count) {
  TS_TEST_POINT(TSEntitiesGetFaces, entities, len, faces, count);
  TS_RESOLVE(Entities, entities)
  const EntityList& l = m->lists[index];
  return FillRun(*m, Kind::Face, l.firstFace, l.faceCount, len, faces, count);
}

TSResult TSEntitiesGetNumImages(TSEntitiesRef entities, size_t* count) {
  TS_TEST_POINT(TSEntitiesGetNumImages, entities, count);
  TS_RESOLVE(Entities, entities)
  return SetCount(m->lists[index].imageCount, count);
}

TSResult TSEntitiesGetImages(TSEntitiesRef entities, size_t len, TSImageRef images[],
                             size_t* count) {
  TS_TEST_POINT(TSEntitiesGetImages, entities, len, images, count);
  TS_RESOLVE(Entities, entities)
  const EntityList& l = m->lists[index];
  return FillRun(*m, Kind::Image, l.firstImage, l.imageCount, len, images, count);
}

TSResult TSEntitiesGetNumEdges(TSEntitiesRef entities, bool standaloneOnly, size_t* count) {
  TS_TEST_POINT(TSEntitiesGetNumEdges, entities, standaloneOnly, count);
  TS_RESOLVE(Entities, entities)
  const EntityList& l = m->lists[index];
  // Standalone edges are counted inside edgeCount, not in addition to it.
  return SetCount(standaloneOnly ? l.looseEdgeCount : l.edgeCount, count);
}

TSResult TSEntitiesGetEdges(TSEntitiesRef entities, bool standaloneOnly, size_t len,
                            TSEdgeRef edges[], size_t* count) {
  TS_TEST_POINT(TSEntitiesGetEdges, entities, standaloneOnly, len, edges, count);
  TS_RESOLVE(Entities, entities)
  const EntityList& l = m->lists[index];
  // Standalone edges are the last looseEdgeCount of the list's edges. Example: firstEdge 10,
  // edgeCount 8 and looseEdgeCount 3 give edges 15, 16 and 17 with standaloneOnly. Without it, all
  // eight edges from 10 to 17 are returned.
  Index first = standaloneOnly ? l.firstEdge + l.edgeCount - l.looseEdgeCount : l.firstEdge;
  Index n = standaloneOnly ? l.looseEdgeCount : l.edgeCount;
  return FillRun(*m, Kind::Edge, first, n, len, edges, count);
}

// ---- Views ------------------------------------------------------------------------

#define TS_VIEW(Function, RefType, kind, ViewRef)                      \
  TSResult Function(RefType object, ViewRef* view) {                   \
    TS_TEST_POINT(Function, object, view);                             \
    TS_RESOLVE(kind, object)                                           \
    return Put(view, RefTo<ViewRef>(*m, Kind::kind, index));           \
  }

// Each view keeps the object's kind and index and changes only the reference type. An entity or
// drawing element reference therefore still decodes as a group, a face and so on, and ResolveAny
// switches on that kind. Layers get an entity view but no drawing element view.
TS_VIEW(TSGroupToEntity, TSGroupRef, Group, TSEntityRef)
TS_VIEW(TSComponentInstanceToEntity, TSComponentInstanceRef, Instance, TSEntityRef)
TS_VIEW(TSImageToEntity, TSImageRef, Image, TSEntityRef)
TS_VIEW(TSLayerToEntity, TSLayerRef, Layer, TSEntityRef)
TS_VIEW(TSFaceToEntity, TSFaceRef, Face, TSEntityRef)
TS_VIEW(TSEdgeToEntity, TSEdgeRef, Edge, TSEntityRef)
TS_VIEW(TSGroupToDrawingElement, TSGroupRef, Group, TSDrawingElementRef)
TS_VIEW(TSComponentInstanceToDrawingElement, TSComponentInstanceRef, Instance, TSDrawingElementRef)
TS_VIEW(TSFaceToDrawingElement, TSFaceRef, Face, TSDrawingElementRef)
TS_VIEW(TSEdgeToDrawingElement, TSEdgeRef, Edge, TSDrawingElementRef)
TS_VIEW(TSImageToDrawingElement, TSImageRef, Image, TSDrawingElementRef)
#undef TS_VIEW

// ---- Entity, attribute dictionary, drawing element --------------------------------

TSResult TSEntityGetAttributeDictionary(TSEntityRef entity, const char* name,
                                        TSAttributeDictionaryRef* dictionary) {
  TS_TEST_POINT(TSEntityGetAttributeDictionary, entity, name, dictionary);
  Model* m = nullptr;
  Kind kind{};
  Index index = 0;
  // Layers, faces, edges and images pass as entities, but only groups and instances carry
  // dictionaries. For the other kinds, first and count stay 0 and the call ends in
  // TS_ERROR_NO_VALUE.
  constexpr std::uint64_t kEntityKinds = KindSet(
      {Kind::Group, Kind::Instance, Kind::Image, Kind::Layer, Kind::Face, Kind::Edge});
  if (TSResult r = ResolveAny(entity, kEntityKinds, m, kind, index))
    return r;
  // The entity is checked before name and dictionary, so a bad entity reports its own error even
  // when both of those are null.
  if (!name) return TS_ERROR_NULL_INPUT;
  if (!dictionary) return TS_ERROR_NULL_OUTPUT;
  Index first = 0, count = 0;
  if (kind == Kind::Group) {
    first = m->groups[index].firstDictionary;
    count = m->groups[index].dictionaryCount;
  } else if (kind == Kind::Instance) {
    first = m->instances[index].firstDictionary;
    count = m->instances[index].dictionaryCount;
  }
  // Searches this entity's run of dictionaries in order. The first matching name wins, so a later
  // dictionary with the same name is never returned.
  for (Index d = first; d < first + count; ++d) {
    if (m->dictionaries[d].name == name) {
      *dictionary = RefTo<TSAttributeDictionaryRef>(*m, Kind::Dictionary, d);
      return TS_OK;
    }
  }
  return TS_ERROR_NO_VALUE;
}

TSResult TSAttributeDictionaryGetValue(TSAttributeDictionaryRef dictionary, const char* key,
                                       TSTypedValueRef value) {
  TS_TEST_POINT(TSAttributeDictionaryGetValue, dictionary, key, value);
  TS_RESOLVE(Dictionary, dictionary)
  if (!key) return TS_ERROR_NULL_INPUT;
  if (!value) return TS_ERROR_NULL_OUTPUT;
  const Dictionary& d = m->dictionaries[index];
  // Same pattern one level down: the dictionary owns a consecutive run of attributes, searched in
  // order. The first matching key is filled into the caller's value.
  for (Index a = d.firstAttribute; a < d.firstAttribute + d.attributeCount; ++a)
    if (m->attributes[a].key == key) return FillValue(value, m->attributes[a].value);
  return TS_ERROR_NO_VALUE;
}

namespace {
// The kinds that act as drawing elements. ResolveAny rejects a layer or any other kind here.
constexpr std::uint64_t kDrawingKinds =
    KindSet({Kind::Group, Kind::Instance, Kind::Face, Kind::Edge, Kind::Image});
}

TSResult TSDrawingElementGetHidden(TSDrawingElementRef element, bool* hidden) {
  TS_TEST_POINT(TSDrawingElementGetHidden, element, hidden);
  Model* m = nullptr;
  Kind kind{};
  Index i = 0;
  if (TSResult r = ResolveAny(element, kDrawingKinds, m, kind, i)) return r;
  switch (kind) {
    case Kind::Group: return Put(hidden, m->groups[i].hidden);
    case Kind::Instance: return Put(hidden, m->instances[i].hidden);
    // A face's hidden state comes from its look record, while an edge's comes from its own flag
    // bits.
    case Kind::Face: return Put(hidden, m->FaceLookOf(i).hidden);
    case Kind::Edge: return Put(hidden, (m->edges[i].flags & kEdgeHidden) != 0);
    // The default branch covers only Image, the one kind left in kDrawingKinds.
    default: return Put(hidden, m->images[i].hidden);
  }
}

TSResult TSDrawingElementGetLayer(TSDrawingElementRef element, TSLayerRef* layer) {
  TS_TEST_POINT(TSDrawingElementGetLayer, element, layer);
  Model* m = nullptr;
  Kind kind{};
  Index i = 0;
  if (TSResult r = ResolveAny(element, kDrawingKinds, m, kind, i)) return r;
  Index l = 0;
  switch (kind) {
    case Kind::Group: l = m->groups[i].layer; break;
    case Kind::Instance: l = m->instances[i].layer; break;
    case Kind::Face: l = m->FaceLookOf(i).layer; break;
    // An edge's layer comes from its look record rather than from a field on the edge itself.
    case Kind::Edge: l = m->EdgeLookOf(i).layer; break;
    default: l = m->images[i].layer; break;
  }
  return Put(layer, RefTo<TSLayerRef>(*m, Kind::Layer, l));
}

TSResult TSDrawingElementGetMaterial(TSDrawingElementRef element, TSMaterialRef* material) {
  TS_TEST_POINT(TSDrawingElementGetMaterial, element, material);
  Model* m = nullptr;
  Kind kind{};
  Index i = 0;
  if (TSResult r = ResolveAny(element, kDrawingKinds, m, kind, i)) return r;
  Index mat = kNone;
  switch (kind) {
    case Kind::Group: mat = m->groups[i].material; break;
    case Kind::Instance: mat = m->instances[i].material; break;
    // A face's drawing element material is its front material.
    case Kind::Face: mat = m->faces[i].frontMaterial; break;
    // Edges and images have no material here, so they get a null reference with TS_OK.
    default: break;
  }
  // kNone becomes a null reference rather than an error, so callers must test the reference they
  // get back.
  return Put(material, mat == kNone ? TSMaterialRef{} : RefTo<TSMaterialRef>(*m, Kind::Material, mat));
}

// ---- Group, component instance, component definition ------------------------------

TSResult TSGroupGetEntities(TSGroupRef group, TSEntitiesRef* entities) {
  TS_TEST_POINT(TSGroupGetEntities, group, entities);
  TS_RESOLVE(Group, group)
  return Put(entities, RefTo<TSEntitiesRef>(*m, Kind::Entities, m->groups[index].entities));
}

TSResult TSGroupGetName(TSGroupRef group, TSStringRef name) {
  TS_TEST_POINT(TSGroupGetName, group, name);
  TS_RESOLVE(Group, group)
  return FillString(name, m->groups[index].name);
}

TSResult TSGroupGetTransform(TSGroupRef group, TSTransformation* transform) {
  TS_TEST_POINT(TSGroupGetTransform, group, transform);
  TS_RESOLVE(Group, group)
  return PutTransform(transform, m->groups[index].transform);
}

TSResult TSComponentInstanceGetDefinition(TSComponentInstanceRef instance,
                                          TSComponentDefinitionRef* definition) {
  TS_TEST_POINT(TSComponentInstanceGetDefinition, instance, definition);
  TS_RESOLVE(Instance, instance)
  return Put(definition,
             RefTo<TSComponentDefinitionRef>(*m, Kind::Definition, m->instances[index].definition));
}

TSResult TSComponentInstanceGetName(TSComponentInstanceRef instance, TSStringRef name) {
  TS_TEST_POINT(TSComponentInstanceGetName, instance, name);
  TS_RESOLVE(Instance, instance)
  return FillString(name, m->instances[index].name);
}

TSResult TSComponentInstanceGetTransform(TSComponentInstanceRef instance,
                                         TSTransformation* transform) {
  TS_TEST_POINT(TSComponentInstanceGetTransform, instance, transform);
  TS_RESOLVE(Instance, instance)
  return PutTransform(transform, m->instances[index].transform);
}

TSResult TSComponentDefinitionGetEntities(TSComponentDefinitionRef definition,
                                          TSEntitiesRef* entities) {
  TS_TEST_POINT(TSComponentDefinitionGetEntities, definition, entities);
  TS_RESOLVE(Definition, definition)
  return Put(entities, RefTo<TSEntitiesRef>(*m, Kind::Entities, m->definitions[index].entities));
}

TSResult TSComponentDefinitionGetName(TSComponentDefinitionRef definition, TSStringRef name) {
  TS_TEST_POINT(TSComponentDefinitionGetName, definition, name);
  TS_RESOLVE(Definition, definition)
  return FillString(name, m->definitions[index].name);
}

// ---- Face -------------------------------------------------------------------------

TSResult TSFaceGetFrontMaterial(TSFaceRef face, TSMaterialRef* material) {
  TS_TEST_POINT(TSFaceGetFrontMaterial, face, material);
  TS_RESOLVE(Face, face)
  Index mat = m->faces[index].frontMaterial;
  return Put(material, mat == kNone ? TSMaterialRef{} : RefTo<TSMaterialRef>(*m, Kind::Material, mat));
}

TSResult TSFaceGetBackMaterial(TSFaceRef face, TSMaterialRef* material) {
  TS_TEST_POINT(TSFaceGetBackMaterial, face, material);
  TS_RESOLVE(Face, face)
  Index mat = m->faces[index].backMaterial;
  return Put(material, mat == kNone ? TSMaterialRef{} : RefTo<TSMaterialRef>(*m, Kind::Material, mat));
}

TSResult TSFaceGetNormal(TSFaceRef face, TSVector3D* normal) {
  TS_TEST_POINT(TSFaceGetNormal, face, normal);
  TS_RESOLVE(Face, face)
  Vec3 n = m->FaceNormal(index);
  return Put(normal, TSVector3D{n.x, n.y, n.z});
}

TSResult TSFaceGetNumEdges(TSFaceRef face, size_t* count) {
  TS_TEST_POINT(TSFaceGetNumEdges, face, count);
  TS_RESOLVE(Face, face)
  return SetCount(m->CornerCount(index), count);
}

TSResult TSFaceGetEdges(TSFaceRef face, size_t len, TSEdgeRef edges[], size_t* count) {
  TS_TEST_POINT(TSFaceGetEdges, face, len, edges, count);
  TS_RESOLVE(Face, face)
  Index first = m->FirstCorner(index);
  return FillList(m->CornerCount(index), len, edges, count, [&](std::size_t i) {
    // loopEdges entries carry bits outside kIndexMask, and masking leaves the edge index. Edges
    // and vertices are read from the same corner run, starting at FirstCorner and spanning
    // CornerCount, so both counts are equal.
    return RefTo<TSEdgeRef>(*m, Kind::Edge, m->loopEdges[first + i] & kIndexMask);
  });
}

TSResult TSFaceGetNumVertices(TSFaceRef face, size_t* count) {
  TS_TEST_POINT(TSFaceGetNumVertices, face, count);
  TS_RESOLVE(Face, face)
  return SetCount(m->CornerCount(index), count);
}

TSResult TSFaceGetVertices(TSFaceRef face, size_t len, TSVertexRef vertices[], size_t* count) {
  TS_TEST_POINT(TSFaceGetVertices, face, len, vertices, count);
  TS_RESOLVE(Face, face)
  Index first = m->FirstCorner(index);
  return FillList(m->CornerCount(index), len, vertices, count, [&](std::size_t i) {
    return RefTo<TSVertexRef>(*m, Kind::Vertex, m->loopVertices[first + i]);
  });
}

TSResult TSFaceGetOuterLoop(TSFaceRef face, TSLoopRef* loop) {
  TS_TEST_POINT(TSFaceGetOuterLoop, face, loop);
  TS_RESOLVE(Face, face)
  return Put(loop, RefTo<TSLoopRef>(*m, Kind::Loop, m->faces[index].firstLoop));
}

TSResult TSFaceGetNumInnerLoops(TSFaceRef face, size_t* count) {
  TS_TEST_POINT(TSFaceGetNumInnerLoops, face, count);
  // LoopCount includes the outer loop, hence the minus one. Example: a face with an outer loop and
  // two holes has LoopCount 3 and reports 2 inner loops.
  TS_RESOLVE(Face, face)
  return SetCount(m->LoopCount(index) - 1, count);
}

TSResult TSFaceGetInnerLoops(TSFaceRef face, size_t len, TSLoopRef loops[], size_t* count) {
  TS_TEST_POINT(TSFaceGetInnerLoops, face, len, loops, count);
  TS_RESOLVE(Face, face)
  const Face& f = m->faces[index];
  // Inner loops start right after the outer one. Example: firstLoop 20 with LoopCount 3 gives
  // loops 21 and 22.
  return FillRun(*m, Kind::Loop, f.firstLoop + 1, m->LoopCount(index) - 1, len, loops, count);
}

TSResult TSFaceIsComplex(TSFaceRef face, bool* complex) {
  TS_TEST_POINT(TSFaceIsComplex, face, complex);
  TS_RESOLVE(Face, face)
  return Put(complex, m->LoopCount(index) > 1);
}

// ---- Loop -------------------------------------------------------------------------

TSResult TSLoopGetNumVertices(TSLoopRef loop, size_t* count) {
  TS_TEST_POINT(TSLoopGetNumVertices, loop, count);
  TS_RESOLVE(Loop, loop)
  return SetCount(m->LoopAt(index).count, count);
}

TSResult TSLoopGetVertices(TSLoopRef loop, size_t len, TSVertexRef vertices[], size_t* count) {
  TS_TEST_POINT(TSLoopGetVertices, loop, len, vertices, count);
  TS_RESOLVE(Loop, loop)
  const Loop l = m->LoopAt(index);
  return FillList(l.count, len, vertices, count, [&](std::size_t i) {
    return RefTo<TSVertexRef>(*m, Kind::Vertex, m->loopVertices[l.first + i]);
  });
}

TSResult TSLoopGetNumEdges(TSLoopRef loop, size_t* count) {
  TS_TEST_POINT(TSLoopGetNumEdges, loop, count);
  TS_RESOLVE(Loop, loop)
  return SetCount(m->LoopAt(index).count, count);
}

TSResult TSLoopGetEdges(TSLoopRef loop, size_t len, TSEdgeRef edges[], size_t* count) {
  TS_TEST_POINT(TSLoopGetEdges, loop, len, edges, count);
  TS_RESOLVE(Loop, loop)
  const Loop l = m->LoopAt(index);
  return FillList(l.count, len, edges, count, [&](std::size_t i) {
    // Each loop slot holds an edge index plus extra bits, masked off here. The vertex at the same
    // slot comes from loopVertices.
    return RefTo<TSEdgeRef>(*m, Kind::Edge, m->loopEdges[l.first + i] & kIndexMask);
  });
}

TSResult TSLoopIsEdgeReversed(TSLoopRef loop, TSEdgeRef edge, bool* reversed) {
  TS_TEST_POINT(TSLoopIsEdgeReversed, loop, edge, reversed);
  TS_RESOLVE(Loop, loop)
  Model* em = nullptr;
  Index e = 0;
  if (TSResult r = Resolve<Kind::Edge>(edge, em, e)) return r;
  // Both references must come from the same model; otherwise the edge index would point into
  // another model's arrays.
  if (em != m) return TS_ERROR_INVALID_ARGUMENT;
  return Guard([&]() -> TSResult {
    bool backwards = false;
    // Fails as an invalid argument when the loop does not run this edge. Otherwise backwards tells
    // which direction the loop runs it.
    if (!m->LoopRunsEdge(index, e, backwards)) return TS_ERROR_INVALID_ARGUMENT;
    return Put(reversed, backwards);
  });
}

TSResult TSLoopIsConvex(TSLoopRef loop, bool* convex) {
  TS_TEST_POINT(TSLoopIsConvex, loop, convex);
  TS_RESOLVE(Loop, loop)
  return Put(convex, m->LoopIsConvex(index));
}

// ---- Edge -------------------------------------------------------------------------

TSResult TSEdgeGetStartVertex(TSEdgeRef edge, TSVertexRef* vertex) {
  TS_TEST_POINT(TSEdgeGetStartVertex, edge, vertex);
  TS_RESOLVE(Edge, edge)
  return Put(vertex, RefTo<TSVertexRef>(*m, Kind::Vertex, m->edges[index].start));
}

TSResult TSEdgeGetEndVertex(TSEdgeRef edge, TSVertexRef* vertex) {
  TS_TEST_POINT(TSEdgeGetEndVertex, edge, vertex);
  TS_RESOLVE(Edge, edge)
  return Put(vertex, RefTo<TSVertexRef>(*m, Kind::Vertex, m->edges[index].end));
}

TSResult TSEdgeGetNumFaces(TSEdgeRef edge, size_t* count) {
  TS_TEST_POINT(TSEdgeGetNumFaces, edge, count);
  TS_RESOLVE(Edge, edge)
  return Guard([&] { return SetCount(m->EdgeUseCount(index), count); });
}

TSResult TSEdgeGetFaces(TSEdgeRef edge, size_t len, TSFaceRef faces[], size_t* count) {
  TS_TEST_POINT(TSEdgeGetFaces, edge, len, faces, count);
  TS_RESOLVE(Edge, edge)
  return Guard([&] {
    // Each use names a loop (masked with kIndexMask), and FaceOfLoop turns that loop into the face
    // that owns it.
    const std::span<const Index> uses = m->EdgeUses(index);
    return FillList(uses.size(), len, faces, count, [&](std::size_t i) {
      return RefTo<TSFaceRef>(*m, Kind::Face, m->FaceOfLoop(uses[i] & kIndexMask));
    });
  });
}

TSResult TSEdgeGetColor(TSEdgeRef edge, TSColor* color) {
  TS_TEST_POINT(TSEdgeGetColor, edge, color);
  TS_RESOLVE(Edge, edge)
  if (!(m->edges[index].flags & kEdgeHasColor)) return TS_ERROR_NO_VALUE;
  return Put(color, m->EdgeLookOf(index).color);
}

TSResult TSEdgeGetSmooth(TSEdgeRef edge, bool* smooth) {
  TS_TEST_POINT(TSEdgeGetSmooth, edge, smooth);
  TS_RESOLVE(Edge, edge)
  return Put(smooth, (m->edges[index].flags & kEdgeSmooth) != 0);
}

TSResult TSEdgeGetSoft(TSEdgeRef edge, bool* soft) {
  TS_TEST_POINT(TSEdgeGetSoft, edge, soft);
  TS_RESOLVE(Edge, edge)
  return Put(soft, (m->edges[index].flags & kEdgeSoft) != 0);
}

// ---- Vertex -----------------------------------------------------------------------

TSResult TSVertexGetPosition(TSVertexRef vertex, TSPoint3D* position) {
  TS_TEST_POINT(TSVertexGetPosition, vertex, position);
  TS_RESOLVE(Vertex, vertex)
  const Vec3& p = m->vertices[index];
  return Put(position, TSPoint3D{p.x, p.y, p.z});
}

TSResult TSVertexGetNumEdges(TSVertexRef vertex, size_t* count) {
  TS_TEST_POINT(TSVertexGetNumEdges, vertex, count);
  TS_RESOLVE(Vertex, vertex)
  return Guard([&] { return SetCount(m->VertexEdges(index).size(), count); });
}

TSResult TSVertexGetEdges(TSVertexRef vertex, size_t len, TSEdgeRef edges[], size_t* count) {
  TS_TEST_POINT(TSVertexGetEdges, vertex, len, edges, count);
  TS_RESOLVE(Vertex, vertex)
  return Guard([&] {
    const std::span<const Index> around = m->VertexEdges(index);
    return FillList(around.size(), len, edges, count,
                    [&](std::size_t i) { return RefTo<TSEdgeRef>(*m, Kind::Edge, around[i]); });
  });
}

// ---- Image ------------------------------------------------------------------------

TSResult TSImageGetDimensions(TSImageRef image, double* width, double* height) {
  TS_TEST_POINT(TSImageGetDimensions, image, width, height);
  TS_RESOLVE(Image, image)
  if (!width || !height) return TS_ERROR_NULL_OUTPUT;
  *width = m->images[index].width;
  *height = m->images[index].height;
  return TS_OK;
}

TSResult TSImageGetTransform(TSImageRef image, TSTransformation* transform) {
  TS_TEST_POINT(TSImageGetTransform, image, transform);
  TS_RESOLVE(Image, image)
  return PutTransform(transform, m->images[index].transform);
}

TSResult TSImageGetFileName(TSImageRef image, TSStringRef fileName) {
  TS_TEST_POINT(TSImageGetFileName, image, fileName);
  TS_RESOLVE(Image, image)
  return FillString(fileName, m->images[index].file);
}

// ---- Layer ------------------------------------------------------------------------

TSResult TSLayerGetName(TSLayerRef layer, TSStringRef name) {
  TS_TEST_POINT(TSLayerGetName, layer, name);
  TS_RESOLVE(Layer, layer)
  return FillString(name, m->layers[index].name);
}

TSResult TSLayerGetVisibility(TSLayerRef layer, bool* visible) {
  TS_TEST_POINT(TSLayerGetVisibility, layer, visible);
  TS_RESOLVE(Layer, layer)
  return Put(visible, m->layers[index].visible);
}

TSResult TSLayerGetMaterial(TSLayerRef layer, TSMaterialRef* material) {
  TS_TEST_POINT(TSLayerGetMaterial, layer, material);
  TS_RESOLVE(Layer, layer)
  Index mat = m->layers[index].material;
  // A layer without a material gives a null reference with TS_OK.
  return Put(material, mat == kNone ? TSMaterialRef{} : RefTo<TSMaterialRef>(*m, Kind::Material, mat));
}

// ---- Material and texture ---------------------------------------------------------

TSResult TSMaterialCreate(TSMaterialRef* material) {
  TS_TEST_POINT(TSMaterialCreate, material);
  // Nothing is allocated when the output pointer is null.
  if (!material) return TS_ERROR_NULL_OUTPUT;
  return Guard([&] {
    // Materials made by the host live in a shared pool model, not in any loaded model. Their
    // references carry the pool's slot, and TSTerminate drops the pool.
    Model& pool = Pool();
    // If appending throws, Guard returns TS_ERROR_INTERNAL and *material is left unset.
    pool.materials.emplace_back();
    *material = RefTo<TSMaterialRef>(pool, Kind::Material, pool.materials.size() - 1);
    return TS_OK;
  });
}

TSResult TSMaterialRelease(TSMaterialRef* material) {
  TS_TEST_POINT(TSMaterialRelease, material);
  if (!material) return TS_ERROR_NULL_OUTPUT;
  // The pointer is checked first because the macro reads *material.
  TS_RESOLVE(Material, *material)
  if (m != &Pool()) return TS_ERROR_INVALID_ARGUMENT;
  Material& mat = m->materials[index];
  // The entry stays in the vector so later indexes keep their meaning. The flag makes Resolve
  // reject this index from now on, so a second release through a copy of the reference fails.
  mat.released = true;
  // Swapping with an empty string frees the name's storage now rather than when the pool is
  // dropped.
  std::string().swap(mat.name);
  *material = nullptr;
  return TS_OK;
}

TSResult TSMaterialSetName(TSMaterialRef material, const char* name) {
  TS_TEST_POINT(TSMaterialSetName, material, name);
  TS_RESOLVE(Material, material)
  if (!name) return TS_ERROR_NULL_INPUT;
  return Guard([&] {
    m->materials[index].name = name;
    return TS_OK;
  });
}

TSResult TSMaterialSetColor(TSMaterialRef material, const TSColor* color) {
  TS_TEST_POINT(TSMaterialSetColor, material, color);
  TS_RESOLVE(Material, material)
  if (!color) return TS_ERROR_NULL_INPUT;
  m->materials[index].color = *color;
  return TS_OK;
}

TSResult TSMaterialGetName(TSMaterialRef material, TSStringRef name) {
  TS_TEST_POINT(TSMaterialGetName, material, name);
  TS_RESOLVE(Material, material)
  return FillString(name, m->materials[index].name);
}

TSResult TSMaterialGetNameLegacyBehavior(TSMaterialRef material, TSStringRef name) {
  TS_TEST_POINT(TSMaterialGetNameLegacyBehavior, material, name);
  // Gives the same result as TSMaterialGetName.
  return TSMaterialGetName(material, name);
}

TSResult TSMaterialGetType(TSMaterialRef material, TSMaterialType* type) {
  TS_TEST_POINT(TSMaterialGetType, material, type);
  TS_RESOLVE(Material, material)
  return Put(type, m->materials[index].type);
}

TSResult TSMaterialGetColor(TSMaterialRef material, TSColor* color) {
  TS_TEST_POINT(TSMaterialGetColor, material, color);
  TS_RESOLVE(Material, material)
  return Put(color, m->materials[index].color);
}

TSResult TSMaterialGetOpacity(TSMaterialRef material, double* opacity) {
  TS_TEST_POINT(TSMaterialGetOpacity, material, opacity);
  TS_RESOLVE(Material, material)
  return Put(opacity, m->materials[index].opacity);
}

TSResult TSMaterialGetUseOpacity(TSMaterialRef material, bool* useOpacity) {
  TS_TEST_POINT(TSMaterialGetUseOpacity, material, useOpacity);
  TS_RESOLVE(Material, material)
  return Put(useOpacity, m->materials[index].useOpacity);
}

TSResult TSMaterialGetTexture(TSMaterialRef material, TSTextureRef* texture) {
  TS_TEST_POINT(TSMaterialGetTexture, material, texture);
  TS_RESOLVE(Material, material)
  Index t = m->materials[index].texture;
  // A material without a texture reports TS_ERROR_NO_VALUE, unlike the material getters above,
  // which return a null reference.
  if (t == kNone) return TS_ERROR_NO_VALUE;
  return Put(texture, RefTo<TSTextureRef>(*m, Kind::Texture, t));
}

TSResult TSTextureGetFileName(TSTextureRef texture, TSStringRef fileName) {
  TS_TEST_POINT(TSTextureGetFileName, texture, fileName);
  TS_RESOLVE(Texture, texture)
  return FillString(fileName, m->textures[index].file);
}

TSResult TSTextureGetDimensions(TSTextureRef texture, double* width, double* height) {
  TS_TEST_POINT(TSTextureGetDimensions, texture, width, height);
  TS_RESOLVE(Texture, texture)
  if (!width || !height) return TS_ERROR_NULL_OUTPUT;
  *width = m->textures[index].width;
  *height = m->textures[index].height;
  return TS_OK;
}

// ---- Camera and scene -------------------------------------------------------------

TSResult TSCameraGetOrientation(TSCameraRef camera, TSPoint3D* eye, TSPoint3D* target,
                                TSVector3D* up) {
  TS_TEST_POINT(TSCameraGetOrientation, camera, eye, target, up);
  TS_RESOLVE(Camera, camera)
  if (!eye || !target || !up) return TS_ERROR_NULL_OUTPUT;
  const Camera& c = CameraOf(*m, index);
  *eye = {c.eye.x, c.eye.y, c.eye.z};
  *target = {c.target.x, c.target.y, c.target.z};
  *up = {c.up.x, c.up.y, c.up.z};
  return TS_OK;
}

TSResult TSCameraGetPerspective(TSCameraRef camera, bool* perspective) {
  TS_TEST_POINT(TSCameraGetPerspective, camera, perspective);
  TS_RESOLVE(Camera, camera)
  return Put(perspective, CameraOf(*m, index).perspective);
}

TSResult TSCameraGetPerspectiveFrustumFOV(TSCameraRef camera, double* fov) {
  TS_TEST_POINT(TSCameraGetPerspectiveFrustumFOV, camera, fov);
  TS_RESOLVE(Camera, camera)
  const Camera& c = CameraOf(*m, index);
  // FOV exists only for perspective cameras; an orthographic camera reports TS_ERROR_NOT_SUPPORTED
  // here.
  if (!c.perspective) return TS_ERROR_NOT_SUPPORTED;
  return Put(fov, c.fov);
}

TSResult TSCameraGetOrthographicFrustumHeight(TSCameraRef camera, double* height) {
  TS_TEST_POINT(TSCameraGetOrthographicFrustumHeight, camera, height);
  TS_RESOLVE(Camera, camera)
  const Camera& c = CameraOf(*m, index);
  // The reverse of the FOV call: a perspective camera has no frustum height.
  if (c.perspective) return TS_ERROR_NOT_SUPPORTED;
  return Put(height, c.height);
}

TSResult TSSceneGetCamera(TSSceneRef scene, TSCameraRef* camera) {
  TS_TEST_POINT(TSSceneGetCamera, scene, camera);
  TS_RESOLVE(Scene, scene)
  return Put(camera, RefTo<TSCameraRef>(*m, Kind::Camera, index + 1));
}

TSResult TSSceneGetName(TSSceneRef scene, TSStringRef name) {
  TS_TEST_POINT(TSSceneGetName, scene, name);
  TS_RESOLVE(Scene, scene)
  return FillString(name, m->scenes[index].name);
}

TSResult TSSceneGetUseCamera(TSSceneRef scene, bool* useCamera) {
  TS_TEST_POINT(TSSceneGetUseCamera, scene, useCamera);
  TS_RESOLVE(Scene, scene)
  return Put(useCamera, m->scenes[index].useCamera);
}

// ---- Rendering options ------------------------------------------------------------

TSResult TSRenderingOptionsGetValue(TSRenderingOptionsRef options, const char* key,
                                    TSTypedValueRef value) {
  TS_TEST_POINT(TSRenderingOptionsGetValue, options, key, value);
  TS_RESOLVE(RenderingOptions, options)
  if (!key) return TS_ERROR_NULL_INPUT;
  if (!value) return TS_ERROR_NULL_OUTPUT;
  // Each model has one rendering options record. The key chooses both the field read and the value
  // type returned.
  const RenderingOptions& r = m->rendering;
  Value v;
  std::string_view k(key);
  // Keys are matched exactly, case included.
  if (k == "DisplayColorByLayer") {
    v.type = ValueType::Bool;
    v.b = r.displayColorByLayer;
  } else if (k == "EdgeDisplayMode" || k == "EdgeColorMode") {
    v.type = ValueType::Int32;
    // Both edge modes come out as Int32.
    v.i = k == "EdgeDisplayMode" ? r.edgeDisplayMode : r.edgeColorMode;
  } else if (k == "FaceFrontColor" || k == "FaceBackColor" || k == "ForegroundColor") {
    v.type = ValueType::Color;
    v.color = k == "FaceFrontColor"  ? r.faceFrontColor
              : k == "FaceBackColor" ? r.faceBackColor
                                     : r.foregroundColor;
  } else {
    // An unknown key leaves the caller's value untouched.
    return TS_ERROR_INVALID_ARGUMENT;
  }
  // The filled value replaces whatever the caller's typed value held before.
  return FillValue(value, v);
}

}  // extern "C"
