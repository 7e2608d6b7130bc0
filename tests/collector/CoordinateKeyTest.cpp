// CoordinateKey must identify doubles exactly as the C library's "%.16g" text
// does: same text, same key; different text, different key.
#include "collector/CoordinateKey.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using tsy::collector::CoordinateKey;
using tsy::collector::CoordinateKeyFromText;

// Returns the same "%.16g" text the key must agree with; 64 bytes are more than the longest such
// text, for example "-2.225073858507201e-308" at 23 characters plus the terminator.
std::string PrintG16(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.16g", v);
  return text;
}

// Values from every region that matters: random bit patterns (all
// magnitudes, subnormals, infinities, NaNs), ordinary model coordinates,
// short decimals, integers around 2^53, values next to powers of ten, and
// exact ties at the 17th digit (1 + j / 2^16 has 17 significant digits).
std::vector<double> SampleValues() {
  // A fixed seed makes the sample, and so any failure, the same on every run.
  std::mt19937_64 random(20261212);
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                1e-7,
                                9.999999999999999e22,
                                1e23,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                9007199254740992.0,
                                9999999999999999.0,
                                0.99999999999999995,
                                9.9999999999999995};
  std::uniform_real_distribution<double> coordinate(-5000.0, 5000.0);
  std::uniform_int_distribution<int> exponent(-330, 310);
  for (int i = 0; i < 10000; ++i) {
    // Raw 64-bit patterns read as doubles reach every exponent, subnormals, infinities and NaN
    // payloads that the ranged draws below do not.
    values.push_back(std::bit_cast<double>(random()));
    values.push_back(coordinate(random));
    // An integer in [-1000000, 1000000] divided by 1000 gives decimals of at most three places,
    // such as -12.345, whose 16-digit text is short.
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) / 1000.0);
    // Powers of ten from 1e-330 to 1e310, scaled by at most 5e-15 either way, land right beside a
    // decade boundary; the extreme exponents give zero or infinity.
    values.push_back(std::pow(10.0, exponent(random)) * (1.0 + coordinate(random) * 1e-18));
    // Above 2^53 neighbouring doubles are two apart, so these integers test where whole numbers
    // start to share a 16-digit text.
    values.push_back(9007199254740992.0 + static_cast<double>(random() % 100000));
  }
  for (int j = 1; j < 65536; j += 7) values.push_back(1.0 + j / 65536.0);
  // 2^40 has 13 integer digits, leaving three decimals in 16 digits, so steps of 1/65536 are finer
  // than the text and several neighbours print alike.
  for (int k = -12; k <= 12; ++k) values.push_back(std::ldexp(1.0, 40) + k / 65536.0);
  return values;
}

TEST(CoordinateKey, EqualExactlyWhenThePrintedTextIsEqual) {
  std::unordered_map<std::string, std::uint64_t> keyOfText;
  std::unordered_map<std::uint64_t, std::string> textOfKey;
  std::size_t checked = 0;
  for (const double base : SampleValues()) {
    constexpr double kUp = std::numeric_limits<double>::infinity();
    double v = base;
    // Each sample is widened to the nine doubles from four below to four above it, so adjacent
    // values that print alike and ones that differ are both checked.
    for (int back = 0; back < 4; ++back) v = std::nextafter(v, -kUp);
    for (int step = 0; step < 9; ++step, v = std::nextafter(v, kUp)) {
      const std::string text = PrintG16(v);
      const std::uint64_t key = CoordinateKey(v);
      ASSERT_EQ(key, CoordinateKeyFromText(v)) << text;
      // emplace keeps the first entry, so a text seen again with another key, or a key seen again
      // with another text, fails one of these two checks.
      ASSERT_EQ(keyOfText.emplace(text, key).first->second, key) << "one text, two keys: " << text;
      ASSERT_EQ(textOfKey.emplace(key, text).first->second, text) << "one key, two texts";
      ++checked;
    }
  }
  // 18 + 5 * 10000 + 9363 + 25 = 59406 samples times nine neighbours is 534654, so this fails if
  // the sample shrinks by much.
  EXPECT_GT(checked, 500'000u);
}

TEST(CoordinateKey, NamedCases) {
  struct Case {
    double a, b;
    bool same;
  };
  const double one = 1.0;
  const Case cases[] = {
      {0.0, -0.0, false},                                  // "0" and "-0"
      {one, std::nextafter(one, 2.0), true},               // both "1"
      {one, std::nextafter(one, 0.0), false},              // "0.9999999999999999"
      {0.1, 0.1 + 1e-17, true},                            // same 16 digits
      {0.1, 0.1000000000000001, false},                    // 16th digit differs
      {1.0000152587890625, 1.000015258789062, true},       // tie goes to the even digit
      {1.0000457763671875, 1.000045776367188, true},       // tie goes to the even digit
      {9.9999999999999995, 10.0, true},                    // rounds into the next decade
      {1e300, 1.0000000000000001e300, true},
      {5e-324, 4.9e-324, true},
      {std::nan("1"), std::nan("2"), true},
      {std::nan(""), -std::nan(""), false},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(), false},
  };
  for (const Case& c : cases) {
    // Checking the printed texts first shows each expectation in the table agrees with "%.16g"
    // itself, before the keys are judged.
    EXPECT_EQ(PrintG16(c.a) == PrintG16(c.b), c.same) << PrintG16(c.a) << " / " << PrintG16(c.b);
    EXPECT_EQ(CoordinateKey(c.a) == CoordinateKey(c.b), c.same) << PrintG16(c.a) << " / " << PrintG16(c.b);
  }
}

}  // namespace
