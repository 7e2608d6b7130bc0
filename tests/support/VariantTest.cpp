/*
 * Tests for the tagged Variant value. Each kind has a number from 0 (empty) to 12 (pairs), and
 * ToBool is true only for a true bool or a non-zero number. Strings live in a shared,
 * reference-counted block, so copies share the text and GetStringRefCount reports how many holders
 * there are. Lists, dictionaries and pairs are copied deeply at every level, though strings inside
 * them are still shared. Assignment releases the old value, and it keeps working when the source
 * is the target itself or lives inside the target's own container.
 */
#include "support/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using ostra::utils::Variant;

struct BoolCase {
  const char* name;
  // A factory rather than a value, so that each case builds a fresh Variant.
  std::function<Variant()> make;
  std::uint32_t kind;
  bool expected;
};

TEST(VariantTest, KindAndBoolConversion) {
  int target = 0;
  const BoolCase cases[] = {
      {"empty", [] { return Variant(); }, 0, false},
      {"bool true", [] { return Variant(true); }, 1, true},
      {"bool false", [] { return Variant(false); }, 1, false},
      {"int8 0", [] { return Variant::FromInt8(0); }, 2, false},
      {"int8 -1", [] { return Variant::FromInt8(-1); }, 2, true},
      {"int16 256", [] { return Variant::FromInt16(256); }, 3, true},
      {"int32 0", [] { return Variant::FromInt32(0); }, 4, false},
      {"int32 1<<20", [] { return Variant::FromInt32(1 << 20); }, 4, true},
      {"int64 1<<40", [] { return Variant::FromInt64(std::int64_t{1} << 40); }, 5, true},
      {"int64 0", [] { return Variant::FromInt64(0); }, 5, false},
      {"float -0.0", [] { return Variant::FromFloat(-0.0f); }, 6, false},
      {"float 0.5", [] { return Variant::FromFloat(0.5f); }, 6, true},
      {"float NaN", [] { return Variant::FromFloat(std::nanf("")); }, 6, true},
      {"double -0.0", [] { return Variant::FromDouble(-0.0); }, 7, false},
      {"double 2.5", [] { return Variant::FromDouble(2.5); }, 7, true},
      {"double tiny", [] { return Variant::FromDouble(std::numeric_limits<double>::denorm_min()); },
       7, true},
      {"string", [] { return Variant::FromString(u"true"); }, 8, false},
      {"pointer", [&] { return Variant::FromPointer(&target); }, 9, false},
      {"list", [] { return Variant::FromList({Variant(true)}); }, 10, false},
      {"dictionary", [] { return Variant::FromDictionary({{u"a", Variant(true)}}); }, 11, false},
      {"pairs", [] { return Variant::FromPairs({{u"a", Variant(true)}}); }, 12, false},
  };
  // A -0.0 float or double counts as zero and gives false, while NaN and the smallest denormal
  // give true. Strings, pointers and containers always give false, whatever their content.
  for (const auto& c : cases) {
    const Variant v = c.make();
    EXPECT_EQ(v.GetKind(), c.kind) << c.name;
    EXPECT_EQ(v.ToBool(), c.expected) << c.name;
    // Converting a copy must give the same result, which shows that copying keeps both the kind
    // and the value.
    EXPECT_EQ(static_cast<bool>(Variant(v)), c.expected) << c.name << " (copy)";
  }
}

TEST(VariantTest, LayoutIsPointerKindValue) {
  // One pointer-sized field plus 16 more bytes.
  EXPECT_EQ(sizeof(Variant), sizeof(void*) + 16);
}

TEST(VariantTest, ContainerCopiesAreIndependent) {
  Variant list = Variant::FromList({Variant(true), Variant::FromInt32(7)});
  Variant listCopy = list;
  (*listCopy.GetList())[0] = false;
  listCopy.GetList()->push_back(Variant());
  ASSERT_EQ(list.GetList()->size(), 2u);
  EXPECT_TRUE((*list.GetList())[0].GetBool());
  // The copy has its own list storage, so changing or growing it leaves the original's two
  // elements alone.
  EXPECT_NE(list.GetList(), listCopy.GetList());

  Variant dict = Variant::FromDictionary({{u"k", Variant(true)}});
  Variant dictCopy;
  dictCopy = dict;
  (*dictCopy.GetDictionary())[u"k"] = false;
  (*dictCopy.GetDictionary())[u"new"] = true;
  EXPECT_EQ(dict.GetDictionary()->size(), 1u);
  EXPECT_TRUE(dict.GetDictionary()->at(u"k").GetBool());

  Variant pairs = Variant::FromPairs({{u"p", Variant::FromDouble(1.5)}});
  Variant pairsCopy = pairs;
  pairsCopy.GetPairs()->front().second = Variant::FromDouble(0.0);
  EXPECT_EQ(pairs.GetPairs()->front().second.GetDouble(), 1.5);

  // Nested containers are copied all the way down.
  Variant outer = Variant::FromList({list});
  Variant outerCopy = outer;
  (*(*outerCopy.GetList())[0].GetList())[1] = Variant::FromInt32(9);
  // Changing an element two levels down in the copy leaves the original 7 in place, so every level
  // was copied.
  EXPECT_EQ((*(*outer.GetList())[0].GetList())[1].GetInt32(), 7);
}

TEST(VariantTest, StringBlockIsShared) {
  auto* a = new Variant(Variant::FromString(u"shared text"));
  Variant b = *a;
  EXPECT_EQ(a->GetString(), b.GetString()) << "a copy shares the block";
  EXPECT_EQ(b.GetStringRefCount(), 2u);

  // The two already share one block, so the count stays at 2 instead of rising and then falling.
  b = *a;  // already sharing: the count stays
  EXPECT_EQ(b.GetStringRefCount(), 2u);

  delete a;
  ASSERT_NE(b.GetString(), nullptr);
  EXPECT_EQ(*b.GetString(), u"shared text");
  // Deleting a dropped its reference, and b kept the block alive with a count of 1.
  EXPECT_EQ(b.GetStringRefCount(), 1u);

  // A string inside a copied list is still shared, not duplicated.
  Variant list = Variant::FromList({b});
  Variant listCopy = list;
  // The count is 3: b, the element in list, and the element in listCopy.
  EXPECT_EQ(b.GetStringRefCount(), 3u);
  EXPECT_EQ((*listCopy.GetList())[0].GetString(), b.GetString());
}

TEST(VariantTest, AssignmentReleasesAndReplaces) {
  Variant v = Variant::FromString(u"x");
  Variant keeper = v;
  v = true;
  EXPECT_EQ(v.GetKind(), Variant::kBool);
  // Replacing the string with a bool released v's reference, so only keeper holds the block now.
  EXPECT_EQ(keeper.GetStringRefCount(), 1u);

  v = Variant::FromList({Variant::FromString(u"in list")});
  const Variant& alias = v;
  v = alias;  // self-assignment keeps the value
  ASSERT_EQ(v.GetKind(), Variant::kList);

  // Assigning a value held inside the target's own container.
  v = (*v.GetList())[0];
  ASSERT_NE(v.GetString(), nullptr);
  EXPECT_EQ(*v.GetString(), u"in list");
  EXPECT_EQ(v.GetStringRefCount(), 1u);

  Variant nested = Variant::FromList({Variant::FromPairs({{u"k", Variant(true)}})});
  // The same idea with a move: the pairs element is moved out of the list before the list is
  // destroyed.
  nested = std::move((*nested.GetList())[0]);
  ASSERT_EQ(nested.GetKind(), Variant::kPairs);
  EXPECT_TRUE(nested.GetPairs()->front().second.GetBool());

  Variant moved = std::move(v);
  // A moved-from Variant is left empty.
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(*moved.GetString(), u"in list");
}

// Reading a value as the wrong kind does not convert it: a double 3.0 reads as 0, false, or a null
// pointer.
TEST(VariantTest, TypedReadsOfOtherKindsAreZero) {
  const Variant d = Variant::FromDouble(3.0);
  EXPECT_EQ(d.GetInt32(), 0);
  EXPECT_FALSE(d.GetBool());
  EXPECT_EQ(d.GetString(), nullptr);
  EXPECT_EQ(d.GetList(), nullptr);
  EXPECT_EQ(d.GetDictionary(), nullptr);
  EXPECT_EQ(d.GetPointer(), nullptr);
  EXPECT_EQ(d.GetStringRefCount(), 0u);
}

}  // namespace
