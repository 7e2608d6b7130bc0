/*
 * Tests reading, writing, converting, tinting and reducing texture images with tessary::image, in
 * a fresh temporary folder per test. Pattern builds a small image that is partly transparent. Make
 * writes it in the format chosen by the name's extension, MakeGif writes a paletted GIF through
 * giflib, and Read decodes a file and fails the test on error. Lossless conversions must give back
 * the source pixels, and JPEG must stay close. Failures must return a WriteStatus with a warning
 * naming the file and leave no destination. Links and FIFOs at the destination are never written
 * through.
 */
#include "TextureImage.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using tessary::image::Color;
using tessary::image::ImageFormat;
using tessary::image::Pixels;
using tessary::image::WriteOptions;
using tessary::image::WriteStatus;

// 8 x 4 pixels: a red-green ramp over a blue checker, partly transparent.
Pixels Pattern() {
  // Red is 30x (0 to 210) and green is 60y (0 to 180). Blue alternates 40 and 220 in a checker,
  // and column 0 has alpha 128. 8 x 4 pixels take 128 bytes.
  Pixels p{8, 4, {}};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const bool dark = (x + y) % 2 == 0;
      p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(30 * x), static_cast<std::uint8_t>(60 * y),
                                   static_cast<std::uint8_t>(dark ? 40 : 220),
                                   static_cast<std::uint8_t>(x == 0 ? 128 : 255)});
    }
  }
  return p;
}

std::vector<std::uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file. A missing file gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TextureImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.emplace("hostmesh-image");
    dir = folder->path();
  }
  void TearDown() override { folder.reset(); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  std::string Make(const std::string& name, const Pixels& pixels) {
    const std::string path = Path(name);
    // EXPECT rather than ASSERT, so a failed write is reported and the path is still returned.
    EXPECT_TRUE(tessary::image::WriteImage(pixels, tessary::image::FormatFromPath(name), path));
    return path;
  }

  // A GIF of four flat colours in 2 x 2 blocks of 8 x 8 pixels.
  std::string MakeGif(const std::string& name) {
    const std::string path = Path(name);
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    EXPECT_NE(gif, nullptr);
    const GifColorType colors[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    // The screen is 16 x 16, with colour resolution 2 for the four-entry map and background index
    // 0.
    EXPECT_EQ(EGifPutScreenDesc(gif, 16, 16, 2, 0, map), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, 16, 16, false, nullptr), GIF_OK);
    for (int y = 0; y < 16; ++y) {
      GifPixelType line[16];
      // Index (y/8)*2 + x/8 puts colour 0 top left, 1 top right, 2 bottom left and 3 bottom right.
      for (int x = 0; x < 16; ++x) line[x] = static_cast<GifPixelType>((y / 8) * 2 + x / 8);
      EXPECT_EQ(EGifPutLine(gif, line, 16), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(map);
    return path;
  }

  Pixels Read(const std::string& path) {
    Pixels p;
    std::string warning;
    EXPECT_TRUE(tessary::image::ReadImage(path, p, warning)) << warning;
    return p;
  }

  std::optional<tsy_test::TempFolder> folder;
  fs::path dir;
};

TEST_F(TextureImageTest, LosslessTargetsDecodeToTheSourcePixels) {
  const Pixels source = Pattern();
  struct Case {
    std::string from, to;
    bool sameBytes;  // already in the target format: copied unchanged
  } cases[] = {
      {"a.png", "copy.png", true},  {"a.png", "a.bmp", false}, {"a.png", "a.tif", false},
      {"b.bmp", "b.png", false},    {"c.tif", "c.png", false}, {"d.tif", "d.tiff", true},
      {"e.png", "e.PNG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    // a.png is written once and reused as the source of the next two cases.
    const std::string from = fs::exists(Path(c.from)) ? Path(c.from) : Make(c.from, source);
    std::string warning;
    ASSERT_EQ(tessary::image::WriteTexture(from, Path(c.to), {}, warning), WriteStatus::Ok)
        << warning;
    // A source already in the target format is copied byte for byte, even when the extension
    // differs only in case or spelling (.PNG, .tiff). Conversion gives different bytes.
    EXPECT_EQ(FileBytes(Path(c.to)) == FileBytes(from), c.sameBytes);
    const Pixels written = Read(Path(c.to));
    EXPECT_EQ(written.width, source.width);
    EXPECT_EQ(written.height, source.height);
    // Lossless targets keep every channel, including column 0's alpha of 128.
    EXPECT_EQ(written.rgba, source.rgba);
  }
}

TEST_F(TextureImageTest, GifSourceWrittenAsJpgIsAValidJpeg) {
  const std::string gif = MakeGif("tiles.gif");
  std::string warning;
  ASSERT_EQ(tessary::image::WriteTexture(gif, Path("tiles.jpg"), {}, warning), WriteStatus::Ok)
      << warning;
  const std::vector<std::uint8_t> bytes = FileBytes(Path("tiles.jpg"));
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(tessary::image::FormatFromBytes(bytes), ImageFormat::Jpeg);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);  // end-of-image marker
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);

  const Pixels jpeg = Read(Path("tiles.jpg"));
  ASSERT_EQ(jpeg.width, 16);
  ASSERT_EQ(jpeg.height, 16);
  // Block centres keep their colours within JPEG's loss.
  const int expected[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};
  for (int block = 0; block < 4; ++block) {
    // Block centres are (4,4), (12,4), (4,12) and (12,12). Each pixel takes four bytes, row by
    // row.
    const int x = (block % 2) * 8 + 4, y = (block / 2) * 8 + 4;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(jpeg.rgba[(y * 16 + x) * 4 + c], expected[block][c], 12)
          << "block " << block << " channel " << c;
    }
  }
}

TEST_F(TextureImageTest, ColourisedTextureIsTintedAndKeepsItsPattern) {
  Pixels grey{2, 1, {100, 100, 100, 255, 200, 200, 200, 255}};
  const std::string source = Make("grey.png", grey);
  WriteOptions options;
  options.tint = Color{180, 60, 20};
  std::string warning;
  ASSERT_EQ(tessary::image::WriteTexture(source, Path("tinted.png"), options, warning),
            WriteStatus::Ok)
      << warning;
  // Mean brightness 150: the pixels become 2/3 and 4/3 of the colour.
  const Pixels tinted = Read(Path("tinted.png"));
  // The fractional values 13.33 and 26.67 become 13 and 27, so results are rounded to nearest.
  EXPECT_EQ(tinted.rgba, (std::vector<std::uint8_t>{120, 40, 13, 255, 240, 80, 27, 255}));

  // Bright parts saturate rather than wrap; a black image takes the colour.
  Pixels image{2, 1, {0, 0, 0, 255, 255, 255, 255, 7}};
  // The mean of 0 and 255 is 127.5, so the white pixel doubles the colour: 500 and 256 clip to
  // 255, 0 stays 0, and alpha 7 is kept.
  tessary::image::Colorize(image, {250, 0, 128});
  EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 0, 255, 7}));
  Pixels black{1, 1, {0, 0, 0, 255}};
  tessary::image::Colorize(black, {250, 0, 128});
  // With a mean brightness of 0, the pixel takes the colour itself.
  EXPECT_EQ(black.rgba, (std::vector<std::uint8_t>{250, 0, 128, 255}));
}

TEST_F(TextureImageTest, ReducedTexturesFitIn1024Pixels) {
  Pixels big{2100, 3, std::vector<std::uint8_t>(2100 * 3 * 4, 77)};
  tessary::image::ReduceToFit(big, 1024);
  // 2100 / 2 = 1050 would still exceed 1024, so the width is quartered to 525. The height of 3
  // ends at 1, not 0.
  EXPECT_EQ(big.width, 525);
  EXPECT_EQ(big.height, 1);
  EXPECT_EQ(big.rgba, std::vector<std::uint8_t>(525 * 4, 77));
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, the checksum PNG stores after each
// chunk.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

void PutBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // PNG stores integers most significant byte first.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(TextureImageTest, FailuresAreReportedAndLeaveNoFile) {
  {
    std::ofstream(Path("garbage.png")) << "not an image at all";
    // The PNG signature is followed by text, so no header chunk can be decoded.
    std::ofstream(Path("damaged.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n and then no header";
  }
  const std::string png = Make("fine.png", Pattern());
  // Files whose header decodes but whose image is not all there, and one
  // that claims more pixels than a texture may have.
  const std::vector<std::uint8_t> pngBytes = FileBytes(png);
  // The last 20 bytes hold the 12-byte IEND chunk and the end of the chunk before it.
  WriteBytes(Path("cut.png"), {pngBytes.begin(), pngBytes.end() - 20});
  std::vector<std::uint8_t> flipped = pngBytes;
  flipped[pngBytes.size() - 20] ^= 0x55;  // inside the image data: its checksum no longer holds
  WriteBytes(Path("flipped.png"), flipped);
  std::vector<std::uint8_t> huge = pngBytes;  // IHDR: width at 16, height at 20, checksum at 29
  PutBigEndian(huge, 16, 4097);
  PutBigEndian(huge, 20, 4096);
  // A PNG chunk's checksum covers its type and data: 4 + 13 = 17 bytes from offset 12, after the
  // 8-byte signature and the 4-byte length. Recomputing it keeps the header valid, so only the
  // size is refused.
  PutBigEndian(huge, 29, Crc32(huge.data() + 12, 17));
  WriteBytes(Path("huge.png"), huge);
  const std::vector<std::uint8_t> jpg = FileBytes(Make("fine.jpg", Pattern()));
  WriteBytes(Path("cut.jpg"), {jpg.begin(), jpg.end() - 40});
  const std::vector<std::uint8_t> bmp = FileBytes(Make("fine.bmp", Pattern()));
  WriteBytes(Path("cut.bmp"), {bmp.begin(), bmp.end() - 16});
  struct Case {
    std::string name, source, destination;
    WriteStatus status;
    std::string warningMentions;
  } cases[] = {
      {"missing source", Path("absent.png"), Path("m.png"), WriteStatus::SourceMissing, "absent.png"},
      {"source is a folder", dir.string(), Path("f.png"), WriteStatus::SourceUnreadable, dir.string()},
      {"undecodable source", Path("garbage.png"), Path("g.jpg"), WriteStatus::SourceUnreadable, "garbage.png"},
      {"damaged, same format", Path("damaged.png"), Path("d.png"), WriteStatus::SourceUnreadable, "damaged.png"},
      {"PNG cut short", Path("cut.png"), Path("c.png"), WriteStatus::SourceUnreadable, "cut.png"},
      {"PNG checksum wrong", Path("flipped.png"), Path("f.png"), WriteStatus::SourceUnreadable, "flipped.png"},
      {"JPEG cut short", Path("cut.jpg"), Path("c.jpg"), WriteStatus::SourceUnreadable, "cut.jpg"},
      {"BMP cut short", Path("cut.bmp"), Path("c.bmp"), WriteStatus::SourceUnreadable, "cut.bmp"},
      {"too many pixels", Path("huge.png"), Path("h.png"), WriteStatus::SourceUnreadable, "4097 x 4096 pixels"},
      {"unknown extension", png, Path("x.webp"), WriteStatus::UnsupportedFormat, "x.webp"},
      {"no extension", png, Path("plain"), WriteStatus::UnsupportedFormat, "plain"},
      {"folder missing", png, Path("no/such/dir/t.png"), WriteStatus::WriteFailed, "t.png"},
      {"folder missing, converted", png, Path("no/such/dir/t.jpg"), WriteStatus::WriteFailed, "t.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string warning;
    // Every failure must return its status, mention the given text in the warning, and leave no
    // file at the destination.
    EXPECT_EQ(tessary::image::WriteTexture(c.source, c.destination, {}, warning), c.status);
    EXPECT_NE(warning.find(c.warningMentions), std::string::npos) << warning;
    EXPECT_FALSE(fs::exists(c.destination));
  }
}

// A link or a FIFO at the destination is never written through or waited
// on; the link and what it points to stay as they were.
TEST_F(TextureImageTest, NothingIsWrittenThroughALink) {
  const std::string png = Make("fine.png", Pattern());
  std::ofstream(Path("victim")) << "keep me";
  fs::create_symlink(Path("victim"), Path("link.png"));
  fs::create_symlink(Path("nowhere"), Path("dangling.png"));
  // A FIFO at the destination would block a writer that opened it.
  ASSERT_EQ(::mkfifo(Path("fifo.png").c_str(), 0600), 0);
  for (const char* name : {"link.png", "dangling.png", "fifo.png"}) {
    SCOPED_TRACE(name);
    // The type is recorded before the write and compared after, so a link replaced by a regular
    // file would show.
    const fs::file_type type = fs::symlink_status(Path(name)).type();
    std::string warning;
    EXPECT_EQ(tessary::image::WriteTexture(png, Path(name), {}, warning), WriteStatus::WriteFailed);
    EXPECT_NE(warning.find(name), std::string::npos) << warning;
    EXPECT_EQ(fs::symlink_status(Path(name)).type(), type);
    // WriteImage refuses these destinations as well.
    EXPECT_FALSE(tessary::image::WriteImage(Pattern(), ImageFormat::Png, Path(name)));
  }
  const std::vector<std::uint8_t> victim = FileBytes(Path("victim"));
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep me");
  // The dangling link's target must not have been created.
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

}  // namespace
