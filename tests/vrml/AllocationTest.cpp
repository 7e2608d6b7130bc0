// Writing shapes must not touch the heap once a document is under way: the
// writer reuses its buffers. Counts every operator new of this executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/UString.h"
#include "tests/common/TempFolder.h"
#include "tests/vrml/TestText.h"
#include "vrml/TextOutput.h"
#include "vrml/VRMLFile.h"

namespace {
std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using ostra::utils::Point3d;
using ostra::utils::Vector3d;

TEST(WriterAllocations, NoneForFacesEdgesAndUsedAppearances) {
  tsy_test::TempFolder dir;
  CVRMLFile file;
  ASSERT_TRUE(file.Open(ostra::utils::Utf8ToUtf16((dir.path() / "out.wrl").string()), u"Inches", 1.0f));
  ostra_ustring wood;
  file.MakeMaterialName(wood, u"Wood", true);
  const ostra_ustring url = u"Wood.jpg";
  file.AddMaterial(wood, false, {}, {1, 1, 1}, {}, 1.0, &url);
  const std::vector<Point3d> quad = {{0.125, 0, 0}, {1000.5, 0, 0}, {1000.5, -20.25, 3}, {0, 1e6, 0}};
  const std::vector<Vector3d> normals(4, Vector3d{0, 0, 1});
  const bool flags[4] = {true, true, true, true};
  file.WriteFace(true, true, quad, quad, normals, flags, flags, true, wood, 1, 1);  // defines the appearance

  const std::size_t before = allocations;
  for (int i = 0; i < 5000; ++i) {
    file.WriteFace(true, i % 2 == 0, quad, quad, normals, flags, flags, true, wood, 1, 1);
    file.WriteEdge(quad[0], quad[2], true, wood);
  }
  EXPECT_EQ(allocations - before, 0u);
  EXPECT_TRUE(file.Close(false));
}

// The output buffer takes its memory in Open; text and numbers put after
// that, through many fills of the buffer, take none.
TEST(WriterAllocations, NoneForOutputAfterOpen) {
  tsy_test::TempFolder dir;
  const std::string longText(vrml::CTextOutput::kCapacity + 1, 'x');
  vrml::CTextOutput output;
  ASSERT_TRUE(output.Open((dir.path() / "out.txt").string().c_str()));
  const std::size_t before = allocations;
  for (int i = 0; i < 2000; ++i) {
    output.Put("coordIndex [\n");
    output.PutVector(i * 0.5, -1e300, 3, ",\n");
    output.PutFixed(-1.7e308, 17);
    output.PutNumber(i / 7.0, 6);
    output.PutInteger(-i);
    output.PutEscaped("a \"b\"");
    output.Put('\n');
  }
  output.Put(longText);
  EXPECT_EQ(allocations - before, 0u);
  EXPECT_FALSE(output.Failed());
  EXPECT_TRUE(output.Close());
}

}  // namespace
