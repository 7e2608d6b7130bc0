#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "support/UString.h"
#include "vrml/NumberFormat.h"
#include "vrml/VRMLFormat.h"

namespace {

using ostra::utils::Utf16ToUtf8;
using ostra::utils::Vector3d;

std::string Number(double value, int precision) { return Utf16ToUtf8(vrml::FormatNumber(value, precision)); }

// The coordinates' own way to three decimals, which must agree with Number.
std::string Thousandths(double value) {
  char text[vrml::kNumberCapacity];
  return std::string(text, vrml::ThousandthsToChars(text, value));
}

// What "%.*f" plus the trimming gives, from the C library itself.
std::string ReferenceNumber(double value, int precision) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", precision, value);
  std::string out(text);
  if (out.find('.') == std::string::npos) return out;
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

TEST(FormatNumber, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {0.1 + 0.2, 3, "0.3"},
      {100.0, 0, "100"},
      {0.0625, 3, "0.062"},  // an exact tie rounds to even, as printf does
      {-0.0, 3, "-0"},
      {100.0, 3, "100"},
      {1.5, 3, "1.5"},
      {2.0, 3, "2"},
      {0.0004, 3, "0"},
      {-0.0004, 3, "-0"},
      {1.23456, 3, "1.235"},
      {0.0005, 3, "0.001"},     // the double just above 0.0005 rounds up
      {2.5e-3, 2, "0"},         // 0.0025 is below it in binary: 0.00
      {1000000.0, 3, "1000000"},
      {-12.3404, 3, "-12.34"},
      {35.0 / 57.29577951308232, 5, "0.61087"},
      {3.14159265358979f, 6, "3.141593"},
      {nan, 3, "0"},
      {inf, 3, "0"},
      {-inf, 6, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(c.value, c.precision), c.text) << c.value << " at " << c.precision;
    if (c.precision == 3) {
      EXPECT_EQ(Thousandths(c.value), c.text) << c.value;
    }
  }
  EXPECT_EQ(Number(1e300, 3), ReferenceNumber(1e300, 3));
  EXPECT_EQ(Number(-1.7976931348623157e308, 6), ReferenceNumber(-1.7976931348623157e308, 6));
}

TEST(FormatNumber, MatchesTheCLibraryOnRandomValues) {
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  const int precisions[] = {3, 5, 6, 0, 1, 9, 12, 2, 4, 7, 8};
  for (int i = 0; i < 110000; ++i) {
    const double value = std::ldexp(mantissa(random), exponent(random) * 3);
    const int precision = precisions[i % std::size(precisions)];
    ASSERT_EQ(Number(value, precision), ReferenceNumber(value, precision)) << value;
    ASSERT_EQ(Thousandths(value), ReferenceNumber(value, 3)) << value;
  }
  // Values halfway in decimal and their neighbours, also exact binary halves.
  for (int k = -2000; k <= 2000; ++k) {
    const double half = (k + 0.5) / 1000.0;
    const double binary = (k + 0.5) / 1024.0;
    for (double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e9), binary}) {
      ASSERT_EQ(Number(v, 3), ReferenceNumber(v, 3)) << v;
      ASSERT_EQ(Thousandths(v), ReferenceNumber(v, 3)) << v;
      ASSERT_EQ(Number(v, 6), ReferenceNumber(v, 6)) << v;
    }
  }
  // Around the largest products formatted without the general conversion.
  // Where the integer part gains a digit, or rounding gives it one.
  for (double v : {9.9994, 9.9996, 99.9995, 99.9996, 999.9994, 999.9996, -999.9996, 1000.0, 1000.0004}) {
    ASSERT_EQ(Number(v, 3), ReferenceNumber(v, 3)) << v;
  }
  for (double v : {1099511627.7755, 1099511627.776, -1099511627.7765, 1e12 + 0.25}) {
    ASSERT_EQ(Number(v, 3), ReferenceNumber(v, 3)) << v;
    ASSERT_EQ(Thousandths(v), ReferenceNumber(v, 3)) << v;
  }
}

TEST(FormatNumber, FixedWithoutTrimmingAsTheScaleLineNeeds) {
  char text[vrml::kNumberCapacity];
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0 / static_cast<double>(39.37007874015748f), "0.025400"},
      {1.0 / static_cast<double>(0.03937007874015748f), "25.400000"},
      {1.0 / static_cast<double>(39370.07874015748f), "0.000025"},
      {1.0 / 12.0, "0.083333"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(text, vrml::FixedToChars(text, c.value, 6)), c.text);
  }
}

TEST(FormatNumber, IgnoresACommaDecimalLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  const char* found = nullptr;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no locale with a comma decimal point is installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  const std::string vector = Utf16ToUtf8(vrml::FormatVector(0.5, -1.25, 3.0));
  const std::string rotation = Utf16ToUtf8(vrml::FormatRotation({0, 1, 0}, 1.5f));
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_STREQ(probe, "0,5") << found << " should use a comma";
  EXPECT_EQ(vector, "0.5 -1.25 3");
  EXPECT_EQ(rotation, "0 1 0 1.5");
}

TEST(FormatVector, PointsVectorsAndRotations) {
  EXPECT_EQ(Utf16ToUtf8(vrml::FormatVector(1.0, 0.5019607843137255, 0.0)), "1 0.502 0");
  EXPECT_EQ(Utf16ToUtf8(vrml::FormatPoint({-1.0004, 2.0, 1e-9})), "-1 2 0");
  EXPECT_EQ(Utf16ToUtf8(vrml::FormatRotation({0, 0.70710678, 0.70710678}, 3.14159265358979f)),
            "0 0.707107 0.707107 3.141593");
}

// Rotates v about the unit axis by angle (Rodrigues).
Vector3d Rotate(const Vector3d& v, const Vector3d& axis, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return c * v + s * ostra::utils::Cross(axis, v) + (1 - c) * ostra::utils::Dot(axis, v) * axis;
}

void ExpectNear(const Vector3d& actual, const Vector3d& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-6) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-6) << what;
}

std::string Describe(const Vector3d& d, const Vector3d& u) {
  char text[160];
  std::snprintf(text, sizeof text, "direction (%g, %g, %g), up (%g, %g, %g)", d.x, d.y, d.z, u.x, u.y, u.z);
  return text;
}

TEST(RotationFromFrame, BranchTable) {
  const double h = std::sqrt(0.5);
  struct Case {
    Vector3d direction;
    Vector3d up;
    bool written;
    const char* rotation;  // FormatRotation of the result when written
  } cases[] = {
      // The default frame, and a roll too small to write.
      {{0, 0, -1}, {0, 1, 0}, false, ""},
      {{0, 0, -1}, {-std::sin(0.0005), std::cos(0.0005), 0}, false, ""},
      // Rolls about the viewing axis.
      {{0, 0, -1}, {0, -1, 0}, true, "0 0 -1 3.141593"},
      {{0, 0, -1}, {1, 0, 0}, true, "0 0 -1 1.570796"},
      {{0, 0, -1}, {-1, 0, 0}, true, "0 0 1 1.570796"},
      // Up unchanged: a turn about it.
      {{0, 0, 1}, {0, 1, 0}, true, "0 1 0 3.141593"},
      {{1, 0, 0}, {0, 1, 0}, true, "0 -1 0 1.570796"},
      {{h, 0, -h}, {0, 1, 0}, true, "0 -1 0 0.785398"},
      // Parallel bisecting planes: a half turn.
      {{0, -1, 0}, {0, 0, 1}, true, "0 0.707107 0.707107 3.141593"},
      {{0, 1, 0}, {0, 0, -1}, true, "0 0.707107 -0.707107 3.141593"},
      // Parallel too, but a quarter turn about an axis between y and z.
      {{-h, -0.5, -0.5}, {-h, 0.5, 0.5}, true, "0 0.707107 0.707107 1.570796"},
      // The two bisecting planes meet in the axis.
      {{0, 0, 1}, {0, -1, 0}, true, "1 0 0 3.141593"},
      {{0, -1, 0}, {0, 0, -1}, true, "-1 0 0 1.570796"},
      // Lengths and a slanted up vector do not matter.
      {{0, -5, 0}, {0, 1, -3}, true, "-1 0 0 1.570796"},
      // An up that is zero or along the direction: (0, 1, 0) stands in, or
      // (0, 0, 1) for a direction along y. No direction: the default frame.
      {{1, 0, 0}, {0, 0, 0}, true, "0 -1 0 1.570796"},
      {{1, 0, 0}, {-3, 0, 0}, true, "0 -1 0 1.570796"},
      {{0, 0, -1}, {0, 0, 2}, false, ""},
      {{0, -1, 0}, {0, 0, 0}, true, "0 0.707107 0.707107 3.141593"},
      {{0, 2, 0}, {0, -1, 0}, true, "1 0 0 1.570796"},
      {{0, 0, 0}, {0, 1, 0}, false, ""},
      {{0, 0, 0}, {0, 0, 0}, false, ""},
  };
  for (const Case& c : cases) {
    Vector3d d = c.direction;
    Vector3d u = c.up;
    Vector3d axis;
    double angle = 0;
    const bool written = vrml::RotationFromFrame(d, u, axis, angle);
    EXPECT_EQ(written, c.written) << Describe(c.direction, c.up);
    if (written && c.written) {
      EXPECT_EQ(Utf16ToUtf8(vrml::FormatRotation(axis, static_cast<float>(angle))), c.rotation)
          << Describe(c.direction, c.up);
    }
  }
}

// Whatever branch it takes, the rotation must carry the default frame onto
// the given one: (0, 0, -1) onto the direction and (0, 1, 0) onto the up
// vector made perpendicular to it.
TEST(RotationFromFrame, CarriesTheDefaultFrameOntoEveryFrame) {
  std::vector<std::pair<Vector3d, Vector3d>> frames;
  const Vector3d axes[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const Vector3d& d : axes) {
    for (const Vector3d& u : axes) {
      if (ostra::utils::Dot(d, u) == 0) frames.emplace_back(d, u);
    }
  }
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  for (int i = 0; i < 2000; ++i) {
    frames.emplace_back(Vector3d{normal(random), normal(random), normal(random)},
                        Vector3d{normal(random), normal(random), normal(random)});
  }
  // Turns about axes in the plane of the default direction and up vector:
  // there the two bisecting planes coincide, whatever the angle.
  const double turns[] = {0.3, 1.5707963267948966, 2.5, 3.14159265358979};
  const double slopes[] = {0.0, 0.25, 0.7853981633974483, 1.2, 2.0, 2.356194490192345, 3.0};
  for (double slope : slopes) {
    const Vector3d axis{0, std::cos(slope), std::sin(slope)};
    for (double turn : turns) {
      frames.emplace_back(Rotate({0, 0, -1}, axis, turn), Rotate({0, 1, 0}, axis, turn));
    }
  }
  ASSERT_EQ(frames.size(), 24u + 2000u + 28u);
  for (const auto& [direction, up] : frames) {
    Vector3d d = direction;
    Vector3d u = up;
    Vector3d axis;
    double angle = 0;
    const bool written = vrml::RotationFromFrame(d, u, axis, angle);
    const std::string what = Describe(direction, up);
    EXPECT_NEAR(ostra::utils::Length(d), 1.0, 1e-12) << what;
    EXPECT_NEAR(ostra::utils::Dot(d, u), 0.0, 1e-12) << what;
    if (!written) {
      ExpectNear(d, {0, 0, -1}, what);
      continue;
    }
    EXPECT_NEAR(ostra::utils::Length(axis), 1.0, 1e-9) << what;
    EXPECT_GE(angle, 0.0) << what;
    EXPECT_LE(angle, 3.14159265358979324) << what;
    ExpectNear(Rotate({0, 0, -1}, axis, angle), d, what + ", direction");
    ExpectNear(Rotate({0, 1, 0}, axis, angle), u, what + ", up");
  }
}

}  // namespace
