// The tagged value of the options dictionary.
#pragma once

#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/UString.h"

namespace ostra::utils {

// A small tagged value: nothing, a bool, a number, a shared string, a pointer,
// or a container of further values. Layout: vtable pointer (the destructor is
// the only virtual operation), a 32-bit kind and a 64-bit value.
//
// Copies are deep for the containers (list, dictionary, ordered pairs), so
// source and copy are independent afterwards; strings are shared through a
// reference-counted block that the last holder frees; pointers are copied as
// they are and never owned. Not thread-safe (the string count is plain).
class Variant {
public:
  enum Kind : std::uint32_t {
    kEmpty = 0,
    kBool = 1,
    kInt8 = 2,
    kInt16 = 3,
    kInt32 = 4,
    kInt64 = 5,
    kFloat = 6,
    kDouble = 7,
    kString = 8,
    kPointer = 9,
    kList = 10,
    kDictionary = 11,
    kPairs = 12,
  };

  using List = std::vector<Variant>;
  using Dictionary = std::map<ostra_ustring, Variant>;
  using Pairs = std::vector<std::pair<ostra_ustring, Variant>>;

  // The block behind a string value.
  struct StringBlock {
    std::uint32_t refCount;
    ostra_ustring text;
  };

  template <class T>
  static constexpr bool IsBoolOrVariant =
      std::is_same_v<std::decay_t<T>, bool> || std::is_same_v<std::decay_t<T>, Variant>;

  // Empty (kind 0).
  Variant() noexcept { value.bits = 0; }
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  explicit Variant(bool b) noexcept;
  // Only a real bool makes a bool value; an int or a pointer does not
  // silently turn into one.
  template <class T, class = std::enable_if_t<!IsBoolOrVariant<T>>>
  explicit Variant(T) = delete;

  // Copy: releases what this held, then copies `other` by its kind (see the
  // class comment). Nothing happens when both already share one string block.
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  // Releases what this held and stores `b` (kind 1).
  Variant& operator=(bool b) noexcept;
  template <class T, class = std::enable_if_t<!IsBoolOrVariant<T>>>
  Variant& operator=(T) = delete;

  virtual ~Variant();

  // Makers for the other kinds.
  static Variant FromInt8(std::int8_t v) noexcept;
  static Variant FromInt16(std::int16_t v) noexcept;
  static Variant FromInt32(std::int32_t v) noexcept;
  static Variant FromInt64(std::int64_t v) noexcept;
  static Variant FromFloat(float v) noexcept;
  static Variant FromDouble(double v) noexcept;
  static Variant FromString(ostra_ustring text);
  static Variant FromPointer(void* p) noexcept;
  static Variant FromList(List items);
  static Variant FromDictionary(Dictionary items);
  static Variant FromPairs(Pairs items);

  // Bool conversion: kind 1 gives its value; kinds 2 to 5 true when not 0;
  // kinds 6 and 7 true when not equal to 0.0 (-0.0 is false, NaN is true);
  // every other kind false.
  bool ToBool() const noexcept;
  explicit operator bool() const noexcept { return ToBool(); }

  std::uint32_t GetKind() const noexcept { return kind; }
  bool IsEmpty() const noexcept { return kind == kEmpty; }

  // Typed reads. Each gives the stored value when the kind matches and a zero
  // value (false, 0, null) otherwise.
  bool GetBool() const noexcept { return kind == kBool && value.b; }
  std::int8_t GetInt8() const noexcept { return kind == kInt8 ? value.i8 : 0; }
  std::int16_t GetInt16() const noexcept { return kind == kInt16 ? value.i16 : 0; }
  std::int32_t GetInt32() const noexcept { return kind == kInt32 ? value.i32 : 0; }
  std::int64_t GetInt64() const noexcept { return kind == kInt64 ? value.i64 : 0; }
  float GetFloat() const noexcept { return kind == kFloat ? value.f : 0.0f; }
  double GetDouble() const noexcept { return kind == kDouble ? value.d : 0.0; }
  void* GetPointer() const noexcept { return kind == kPointer ? value.ptr : nullptr; }
  const ostra_ustring* GetString() const noexcept {
    return kind == kString ? &value.str->text : nullptr;
  }
  // Containers are mutable in place; the pointers stay valid until this value
  // is assigned to or destroyed.
  List* GetList() noexcept { return kind == kList ? value.list : nullptr; }
  const List* GetList() const noexcept { return kind == kList ? value.list : nullptr; }
  Dictionary* GetDictionary() noexcept { return kind == kDictionary ? value.dict : nullptr; }
  const Dictionary* GetDictionary() const noexcept {
    return kind == kDictionary ? value.dict : nullptr;
  }
  Pairs* GetPairs() noexcept { return kind == kPairs ? value.pairs : nullptr; }
  const Pairs* GetPairs() const noexcept { return kind == kPairs ? value.pairs : nullptr; }

  // The string block's reference count (0 when this is not a string); for
  // checks of the sharing rules.
  std::uint32_t GetStringRefCount() const noexcept {
    return kind == kString ? value.str->refCount : 0;
  }

private:
  void Release() noexcept;

  std::uint32_t kind = kEmpty;
  union Value {
    std::uint64_t bits;
    bool b;
    std::int8_t i8;
    std::int16_t i16;
    std::int32_t i32;
    std::int64_t i64;
    float f;
    double d;
    StringBlock* str;
    void* ptr;
    List* list;
    Dictionary* dict;
    Pairs* pairs;
  } value;
};

}  // namespace ostra::utils
