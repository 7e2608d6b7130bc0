// What an export leaves at its output path when it is killed, cancelled,
// runs out of disk, races another export, or is pointed at something that is
// not a file: the earlier file whole, or the new document whole; never a mix,
// never a removed node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TessaryProcess.h"
#include "TextureImage.h"
#include "TextureUrls.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using tsytest::ReadFile;
using tsytest::Result;

// A 1x1 PNG.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00,
    0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01,
    0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
    0x82};

// A square of `n` by `n` unit faces, each on its own (a long document that
// takes a while to write), the first one textured with `image` through the
// material `material`.
std::string GridModel(int n, const std::string& material = "Brick", const std::string& image = "brick.png") {
  std::string s = R"({"materials": [{"name": ")" + material + R"(", "texture": {"file": ")" + image +
                  R"("}}], "entities": {"vertices": [)";
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) s += (x || y ? ",[" : "[") + std::to_string(x) + "," + std::to_string(y) + ",0]";
  s += "], \"faces\": [";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int a = y * (n + 1) + x;
      s += (x || y ? ",{\"outer\":[" : "{\"front\":\"" + material + "\",\"outer\":[") + std::to_string(a) + "," +
           std::to_string(a + 1) + "," + std::to_string(a + n + 2) + "," + std::to_string(a + n + 1) + "]}";
    }
  return s + "]}}";
}

// One square face with unit holes on the black squares of a board of
// `side` by `side` cells, each touching its neighbours at the corners: a face
// that takes a while to triangulate.
std::string BoardModel(int side) {
  std::string s = R"({"entities": {"vertices": [[0,0,0],[)" + std::to_string(side + 2) + ",0,0],[" +
                  std::to_string(side + 2) + "," + std::to_string(side + 2) + ",0],[0," +
                  std::to_string(side + 2) + ",0]";
  for (int y = 0; y <= side; ++y)
    for (int x = 0; x <= side; ++x) s += ",[" + std::to_string(x + 1) + "," + std::to_string(y + 1) + ",0]";
  s += R"(], "faces": [{"outer": [0, 1, 2, 3], "inner": [)";
  for (int y = 0; y < side; ++y)
    for (int x = y % 2; x < side; x += 2) {
      const int a = 4 + y * (side + 1) + x;
      s += (x > 1 || y ? ",[" : "[") + std::to_string(a) + "," + std::to_string(a + side + 1) + "," +
           std::to_string(a + side + 2) + "," + std::to_string(a + 1) + "]";
    }
  return s + "]}]}}";
}

class OutputSafety : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "prefs");
    fs::create_directories(dir / "out");
    std::ofstream(dir / "brick.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::ofstream(dir / "grid.tsym") << GridModel(250);
  }

  pid_t Start(const std::vector<std::string>& args, const std::string& tag = "", rlim_t fileSizeLimit = RLIM_INFINITY) {
    tsytest::SpawnOptions o;
    o.fallbacks = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + dir.string(),
                   "TESSARY_CONFIG_HOME=" + (dir / "prefs").string()};
    o.dir = dir;
    o.out = dir / (".stdout" + tag);
    o.err = dir / (".stderr" + tag);
    o.fileSizeLimit = fileSizeLimit;
    return tsytest::SpawnTessary(args, o);
  }
  Result Wait(pid_t pid, const std::string& tag = "") {
    return tsytest::WaitTessary(pid, dir / (".stdout" + tag), dir / (".stderr" + tag));
  }
  Result Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // What the output folder holds: name and content of each file.
  std::vector<std::string> OutputFolder() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
      files.push_back(entry.path().filename().string() + ": " + ReadFile(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
  }

  // Earlier files at the output path and the texture's place.
  void PutEarlierFiles() {
    std::ofstream(dir / "out/grid.wrl") << "#VRML V2.0 utf8\n# the earlier export\n";
    std::ofstream(dir / "out/Brick.png") << "the earlier texture";
  }

  // Whether the output folder takes files that have no name yet: then even a
  // killed export leaves nothing in it.
  bool UnnamedFiles() const {
    const int fd = ::open((dir / "out").c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  const tsy_test::TempFolder folder{"tsy-safety"};
  const fs::path dir = folder.path();
};

// Killed half way through writing the document over an earlier export. The
// texture's name is claimed when the texture is written, early in the walk:
// a killed run cannot take back that file, which stays under the free name
// it took, beside the earlier files and never in their place.
TEST_F(OutputSafety, AKilledExportLeavesTheEarlierFile) {
  PutEarlierFiles();
  const std::vector<std::string> before = OutputFolder();
  const pid_t pid = Start({"export", "--no-dialog", "grid.tsym", "out/grid.wrl"});
  ASSERT_TRUE(tsytest::WaitUntilWriting(pid, dir / "out", 1 << 20)) << "the export ended before it was killed";
  ::kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid).status, 128 + SIGKILL);
  if (UnnamedFiles()) {
    std::vector<std::string> after = OutputFolder();
    const std::string claimed = "Brick1.png: " + ReadFile(dir / "brick.png");
    std::erase(after, claimed);
    EXPECT_EQ(after, before);
  } else {
    EXPECT_EQ(ReadFile(dir / "out/grid.wrl"), "#VRML V2.0 utf8\n# the earlier export\n");
  }
}

// Ctrl-C (once or twice), SIGTERM and SIGHUP half way: cancelled, with the
// signal's exit status, and the earlier document and texture untouched.
TEST_F(OutputSafety, SignalsCancelAndLeaveTheEarlierFiles) {
  PutEarlierFiles();
  const std::vector<std::string> before = OutputFolder();
  const struct {
    const char* name;
    int signal;
    int times;
    int status;
  } cases[] = {
      {"Ctrl-C", SIGINT, 1, 130},
      {"Ctrl-C twice", SIGINT, 2, 130},
      {"SIGTERM", SIGTERM, 1, 143},
      {"SIGHUP", SIGHUP, 1, 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = Start({"export", "--no-dialog", "grid.tsym", "out/grid.wrl"});
    ASSERT_TRUE(tsytest::WaitUntilWriting(pid, dir / "out", 1 << 20)) << "the export ended before the signal";
    for (int i = 0; i < c.times; ++i) ::kill(pid, c.signal);
    const Result r = Wait(pid);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find("export cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(OutputFolder(), before);
  }
}

// Ctrl-C while one face with many holes is triangulated: the host stops the
// face, the plug-in then sees the cancel, and nothing is left.
TEST_F(OutputSafety, CtrlCReachesALongFace) {
  std::ofstream(dir / "board.tsym") << BoardModel(500);
  const pid_t pid = Start({"export", "--no-dialog", "board.tsym", "out/board.wrl"});
  // The document is open before the walk, whose first entity is the face.
  ASSERT_TRUE(tsytest::WaitUntilWriting(pid, dir / "out", 0)) << "the export ended before the signal";
  ::kill(pid, SIGINT);
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("export cancelled"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(OutputFolder(), std::vector<std::string>{});
}

// The disk fills up while the document is written: the export fails and the
// earlier files stay.
TEST_F(OutputSafety, AFullDiskLeavesTheEarlierFiles) {
  PutEarlierFiles();
  const std::vector<std::string> before = OutputFolder();
  const Result r = Wait(Start({"export", "--no-dialog", "grid.tsym", "out/grid.wrl"}, "", 150000));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write out/grid.wrl: File too large; the earlier file is kept"), std::string::npos)
      << r.err;
  EXPECT_EQ(OutputFolder(), before);
}

// A folder, FIFO, socket or device at the output path: refused up front with
// the reason, and the node stays.
TEST_F(OutputSafety, OutputsThatAreNotFilesAreRefused) {
  fs::create_directories(dir / "out/folder.wrl");
  ASSERT_EQ(::mkfifo((dir / "out/fifo.wrl").c_str(), 0600), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "out/socket.wrl").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A copy of the null device where one can be made; the device itself
  // otherwise.
  std::string device = "/dev/null";
  if (::mknod((dir / "out/null.wrl").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) device = "out/null.wrl";
  const struct {
    std::string output;
    const char* message;
  } cases[] = {
      {"out/folder.wrl", "the output path is a folder: out/folder.wrl"},
      {"out/fifo.wrl", "the output path is a FIFO (named pipe), not a regular file: out/fifo.wrl"},
      {"out/socket.wrl", "the output path is a socket, not a regular file: out/socket.wrl"},
      {device, "the output path is a device, not a regular file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path node = c.output[0] == '/' ? fs::path(c.output) : dir / c.output;
    const fs::file_type type = fs::symlink_status(node).type();
    const Result r = Run({"export", "--no-dialog", "grid.tsym", c.output});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message + (c.output == device ? device : "")), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::symlink_status(node).type(), type);
  }
  ::close(socket);
  EXPECT_FALSE(fs::exists(dir / "out/Brick.png"));
}

// The model as the output, under its own name or another: refused, and the
// model stays as it was.
TEST_F(OutputSafety, TheModelIsNeverTheOutput) {
  const std::string before = ReadFile(dir / "grid.tsym");
  fs::create_symlink("grid.tsym", dir / "link.tsym");
  fs::create_hard_link(dir / "grid.tsym", dir / "hard.tsym");
  for (const char* output : {"grid.tsym", "link.tsym", "hard.tsym"}) {
    SCOPED_TRACE(output);
    const Result r = Run({"export", "--no-dialog", "grid.tsym", output});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("the output path is the model file itself: ") + output), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(dir / "grid.tsym"), before);
  }
}

// Two exports to one path at once: both succeed, and the path holds one of
// the two documents whole (the one renamed last).
TEST_F(OutputSafety, ConcurrentExportsLeaveOneWholeDocument) {
  std::ofstream(dir / "small.tsym") << GridModel(249);
  ASSERT_EQ(Run({"export", "--no-dialog", "grid.tsym", "grid.wrl"}).status, 0);
  ASSERT_EQ(Run({"export", "--no-dialog", "small.tsym", "small.wrl"}).status, 0);
  const std::string one = ReadFile(dir / "grid.wrl"), other = ReadFile(dir / "small.wrl");
  PutEarlierFiles();
  const pid_t first = Start({"export", "--no-dialog", "grid.tsym", "out/grid.wrl"}, "1");
  const pid_t second = Start({"export", "--no-dialog", "small.tsym", "out/grid.wrl"}, "2");
  const Result a = Wait(first, "1"), b = Wait(second, "2");
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  // The earlier texture stays as it is; both runs' textures, the same
  // bytes, go beside it under one free name.
  const auto renamed = [](std::string text) {
    const std::size_t at = text.find("url [\"Brick.png\"]");
    return at == std::string::npos ? text : text.replace(at, 17, "url [\"Brick1.png\"]");
  };
  const std::string result = ReadFile(dir / "out/grid.wrl");
  EXPECT_TRUE(result == renamed(one) || result == renamed(other)) << result.size() << " bytes";
  EXPECT_EQ(ReadFile(dir / "out/Brick.png"), "the earlier texture");
  EXPECT_EQ(ReadFile(dir / "out/Brick1.png"), ReadFile(dir / "Brick.png"));
  EXPECT_EQ(OutputFolder().size(), 3u) << "the document and the two textures, nothing beside them";
}

// Exports into one folder at the same time, of models whose textures have
// one name ("Wall") but images of their own: each document names a file
// that holds its own model's image, round after round. The name is claimed
// when the texture is written, so no second export can take it in between.
TEST_F(OutputSafety, ConcurrentExportsEachNameTheirOwnTexture) {
  constexpr int kModels = 3;
  constexpr int kRounds = 20;
  std::vector<std::string> expected;  // the image each model's export writes, alone
  for (int i = 0; i < kModels; ++i) {
    const fs::path source = dir / ("model" + std::to_string(i));
    fs::create_directories(source);
    tessary::image::Pixels pixels{2, 2, {}};
    for (int p = 0; p < 4; ++p) {
      pixels.rgba.insert(pixels.rgba.end(), {static_cast<std::uint8_t>(80 * i), static_cast<std::uint8_t>(200 - 60 * i),
                                             static_cast<std::uint8_t>(30 + p), 255});
    }
    ASSERT_TRUE(tessary::image::WriteImage(pixels, tessary::image::ImageFormat::Png, (source / "wall.png").string()));
    std::ofstream(source / "wall.tsym") << GridModel(60, "Wall", "wall.png");
    fs::create_directories(dir / "alone" / std::to_string(i));
    const std::string alone = "alone/" + std::to_string(i) + "/wall.wrl";
    ASSERT_EQ(Run({"export", "-q", source.string() + "/wall.tsym", alone}).status, 0);
    ASSERT_EQ(ReferencedTextures((dir / alone).string()), std::vector<std::string>{"Wall.png"});
    expected.push_back(ReadFile(dir / "alone" / std::to_string(i) / "Wall.png"));
    for (int j = 0; j < i; ++j) ASSERT_NE(expected[j], expected[i]) << "the images must differ";
  }

  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string folderName = "round" + std::to_string(round);
    fs::create_directories(dir / folderName);
    std::vector<pid_t> runs;
    for (int i = 0; i < kModels; ++i) {
      runs.push_back(Start({"export", "-q", "model" + std::to_string(i) + "/wall.tsym",
                            folderName + "/m" + std::to_string(i) + ".wrl"},
                           std::to_string(i)));
    }
    for (int i = 0; i < kModels; ++i) {
      const Result r = Wait(runs[i], std::to_string(i));
      EXPECT_EQ(r.status, 0) << r.err;
    }
    for (int i = 0; i < kModels; ++i) {
      SCOPED_TRACE(folderName + "/m" + std::to_string(i) + ".wrl");
      const std::vector<std::string> urls =
          ReferencedTextures((dir / folderName / ("m" + std::to_string(i) + ".wrl")).string());
      ASSERT_EQ(urls.size(), 1u);
      if (ReadFile(dir / folderName / urls[0]) != expected[i]) ++wrong;
    }
    // One file per export: the document and its own image, nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / folderName), fs::directory_iterator()), 2 * kModels);
  }
  EXPECT_EQ(wrong, 0) << "documents naming another export's image, in " << kRounds << " rounds";
}

}  // namespace
