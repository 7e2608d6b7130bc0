/*
 * Keeps the tagged value's ownership rules: containers sit behind owned heap pointers that copying
 * duplicates, and strings behind a shared block whose count copying raises and Release lowers.
 * Both assignments take or build the new value before calling Release, since `other` may live
 * inside a container this value is about to free. Release always leaves the value empty with
 * zeroed bits.
 */
#include "support/Variant.h"

namespace ostra::utils {

// The bits are zeroed before the assignment, and kind is already empty from its member
// initializer, so the Release inside the assignment frees nothing and an early return leaves a
// well-defined empty value.
Variant::Variant(const Variant& other) {
  value.bits = 0;
  *this = other;
}

// Takes the pointer or bits as they are and leaves the source empty, so only one of the two frees
// the container or lowers the string count.
Variant::Variant(Variant&& other) noexcept : kind(other.kind), value(other.value) {
  other.kind = kEmpty;
  other.value.bits = 0;
}

Variant::Variant(bool b) noexcept : kind(kBool) {
  value.bits = 0;
  value.b = b;
}

Variant::~Variant() { Release(); }

void Variant::Release() noexcept {
  switch (kind) {
    case kString:
      // Only the last holder frees the block; every other release just lowers the shared count.
      if (--value.str->refCount == 0) delete value.str;
      break;
    case kList:
      delete value.list;
      break;
    case kDictionary:
      delete value.dict;
      break;
    case kPairs:
      delete value.pairs;
      break;
    default:
      break;
  }
  kind = kEmpty;
  value.bits = 0;
}

Variant& Variant::operator=(const Variant& other) {
  // A kind above kPairs is not copied: the assignment returns with this value unchanged.
  if (this == &other || other.kind > kPairs) return *this;
  // Already the same block: raising the count and then releasing it would change nothing.
  if (other.kind == kString && kind == kString && value.str == other.value.str) return *this;

  // Build the new value before releasing the old one, so that a failed
  // allocation leaves this value as it was and copying a value held inside
  // one of our own containers reads it while it still exists.
  const std::uint32_t copiedKind = other.kind;
  Value copied;
  copied.bits = other.value.bits;
  switch (other.kind) {
    case kString:
      ++other.value.str->refCount;
      break;
    case kList:
      copied.list = new List(*other.value.list);
      break;
    case kDictionary:
      copied.dict = new Dictionary(*other.value.dict);
      break;
    case kPairs:
      copied.pairs = new Pairs(*other.value.pairs);
      break;
    default:
      break;
  }
  Release();  // may destroy `other` when it lives inside this value
  kind = copiedKind;
  value = copied;
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  // Take `other` over first: it may live inside this value.
  const std::uint32_t movedKind = other.kind;
  const Value moved = other.value;
  other.kind = kEmpty;
  other.value.bits = 0;
  Release();
  kind = movedKind;
  value = moved;
  return *this;
}

Variant& Variant::operator=(bool b) noexcept {
  // Release has zeroed all eight bytes, so storing the bool leaves the rest of the union at 0.
  Release();
  kind = kBool;
  value.b = b;
  return *this;
}

bool Variant::ToBool() const noexcept {
  switch (kind) {
    case kBool:
      return value.b;
    case kInt8:
      return value.i8 != 0;
    case kInt16:
      return value.i16 != 0;
    case kInt32:
      return value.i32 != 0;
    case kInt64:
      return value.i64 != 0;
    case kFloat:
      return value.f != 0.0f;
    case kDouble:
      return value.d != 0.0;
    default:
      return false;
  }
}

Variant Variant::FromInt8(std::int8_t v) noexcept {
  Variant r;
  r.kind = kInt8;
  r.value.i8 = v;
  return r;
}

Variant Variant::FromInt16(std::int16_t v) noexcept {
  Variant r;
  r.kind = kInt16;
  r.value.i16 = v;
  return r;
}

Variant Variant::FromInt32(std::int32_t v) noexcept {
  Variant r;
  r.kind = kInt32;
  r.value.i32 = v;
  return r;
}

Variant Variant::FromInt64(std::int64_t v) noexcept {
  Variant r;
  r.kind = kInt64;
  r.value.i64 = v;
  return r;
}

Variant Variant::FromFloat(float v) noexcept {
  Variant r;
  r.kind = kFloat;
  r.value.f = v;
  return r;
}

Variant Variant::FromDouble(double v) noexcept {
  Variant r;
  r.kind = kDouble;
  r.value.d = v;
  return r;
}

Variant Variant::FromString(ostra_ustring text) {
  Variant r;
  r.value.str = new StringBlock{1, std::move(text)};
  // The kind is set only after the block is allocated, so a throwing new leaves r empty and its
  // destructor frees nothing.
  r.kind = kString;
  return r;
}

Variant Variant::FromPointer(void* p) noexcept {
  Variant r;
  r.kind = kPointer;
  r.value.ptr = p;
  return r;
}

Variant Variant::FromList(List items) {
  Variant r;
  r.value.list = new List(std::move(items));
  r.kind = kList;
  return r;
}

Variant Variant::FromDictionary(Dictionary items) {
  Variant r;
  r.value.dict = new Dictionary(std::move(items));
  r.kind = kDictionary;
  return r;
}

Variant Variant::FromPairs(Pairs items) {
  Variant r;
  r.value.pairs = new Pairs(std::move(items));
  r.kind = kPairs;
  return r;
}

}  // namespace ostra::utils
