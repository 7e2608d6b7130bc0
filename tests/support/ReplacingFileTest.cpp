#include "support/ReplacingFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using ostra::utils::CReplacingFile;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

class ReplacingFileTest : public testing::Test {
protected:
  // The names in the test's folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether this folder takes files that have no name (then nothing at all is
  // left by a writer killed half way).
  bool UnnamedFiles() const {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  const tsy_test::TempFolder folder{"tsy-replace"};
  const fs::path dir = folder.path();
};

// Nothing, a regular file or a link at the target: it holds what it held
// until Commit, then the new content, as a regular file; a regular file's
// permissions pass on, a link's file is not touched.
TEST_F(ReplacingFileTest, ReplacesNothingAFileOrALink) {
  const fs::path target = dir / "out.wrl";
  const struct {
    const char* name;
    const char* before;  // content of a regular file there; null for none
    bool link;           // a link to "linked.wrl" there instead
    fs::perms mode;      // the new file's permissions
  } cases[] = {
      {"nothing", nullptr, false, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read},
      {"regular file", "earlier", false, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"link", nullptr, true, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read},
  };
  const mode_t mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.before != nullptr) {
      std::ofstream(target) << c.before;
      fs::permissions(target, c.mode);
    }
    if (c.link) {
      std::ofstream(dir / "linked.wrl") << "linked";
      fs::create_symlink("linked.wrl", target);
    }
    const std::vector<std::string> before = Names();
    CReplacingFile file;
    ASSERT_TRUE(file.Create(target.string()));
    ASSERT_TRUE(WriteAll(file.Descriptor(), "new content"));
    if (c.before != nullptr) {
      EXPECT_EQ(ReadFile(target), c.before);
    }
    if (UnnamedFiles()) {
      EXPECT_EQ(Names(), before);
    }
    ASSERT_TRUE(file.Commit());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(ReadFile(target), "new content");
    EXPECT_EQ(fs::status(target).permissions(), c.mode);
    if (c.link) {
      EXPECT_EQ(ReadFile(dir / "linked.wrl"), "linked");
    }
    EXPECT_EQ(Names().size(), c.link ? 2u : 1u);
  }
  ::umask(mask);
}

// A folder, FIFO, socket, device or a file the process may not write at the
// target: refused by every entry, with the node and the folder left as they
// were.
TEST_F(ReplacingFileTest, RefusesWhatIsNotARegularFile) {
  const bool root = ::geteuid() == 0;
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A copy of the null device where one can be made; the device itself
  // otherwise.
  fs::path device = "/dev/null";
  if (root && ::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) device = dir / "null";
  std::ofstream(dir / "locked") << "locked";
  fs::permissions(dir / "locked", fs::perms::owner_read);
  const std::string sibling = ostra::utils::CreateFileBeside((dir / "x.wrl").string());
  ASSERT_FALSE(sibling.empty());

  std::vector<fs::path> targets = {dir / "folder", dir / "fifo", dir / "socket", device};
  const std::vector<std::string> before = Names();
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    const fs::file_type type = fs::symlink_status(target).type();
    EXPECT_FALSE(ostra::utils::IsReplaceable(target.string()));
    CReplacingFile file;
    EXPECT_FALSE(file.Create(target.string()));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(ostra::utils::ReplaceWith(sibling, target.string()));
    EXPECT_EQ(fs::symlink_status(target).type(), type);
    EXPECT_EQ(Names(), before);
  }
  ::close(socket);
  if (!root) {
    CReplacingFile file;
    EXPECT_FALSE(file.Create((dir / "locked").string()));
    EXPECT_EQ(ReadFile(dir / "locked"), "locked");
    EXPECT_EQ(Names(), before);
  }
}

// Discarded, or never committed because the process was killed: the target
// keeps its content and nothing is left beside it (where the folder takes
// files without a name; otherwise a hidden file may stay after the kill).
TEST_F(ReplacingFileTest, DiscardedOrKilledLeavesTheTargetAsItWas) {
  const fs::path target = dir / "out.wrl";
  std::ofstream(target) << "earlier";
  {
    CReplacingFile file;
    ASSERT_TRUE(file.Create(target.string()));
    ASSERT_TRUE(WriteAll(file.Descriptor(), "half"));
    file.Discard();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Commit());
  }
  {
    CReplacingFile dropped;  // never committed: its destructor discards
    ASSERT_TRUE(dropped.Create(target.string()));
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"out.wrl"});

  const pid_t child = ::fork();
  if (child == 0) {
    CReplacingFile file;
    if (!file.Create(target.string()) || !WriteAll(file.Descriptor(), std::string(100000, 'x'))) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(ReadFile(target), "earlier");
  if (UnnamedFiles()) {
    EXPECT_EQ(Names(), std::vector<std::string>{"out.wrl"});
  }
}

// Files made beside a target are new each time, hidden, keep the target's
// extension, and take its place (and permissions) by ReplaceWith.
TEST_F(ReplacingFileTest, FilesBesideAreNewHiddenAndKeepTheExtension) {
  const fs::path target = dir / "Wood.png";
  const std::string first = ostra::utils::CreateFileBeside(target.string());
  const std::string second = ostra::utils::CreateFileBeside(target.string());
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  for (const fs::path& made : {fs::path(first), fs::path(second)}) {
    EXPECT_EQ(made.parent_path(), dir);
    EXPECT_EQ(made.filename().string().rfind(".Wood.", 0), 0u) << made;
    EXPECT_EQ(made.extension(), ".png");
    EXPECT_EQ(fs::file_size(made), 0u);
  }
  std::ofstream(target) << "earlier";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(first) << "new";
  ASSERT_TRUE(ostra::utils::ReplaceWith(first, target.string()));
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ostra::utils::RemoveQuietly(second);
  EXPECT_EQ(Names(), std::vector<std::string>{"Wood.png"});
}

// A staged file: written by path, then (where the folder allows) without a
// name until it is placed; it takes only a free place, never that of a file
// or a link, and leaves nothing when discarded.
TEST_F(ReplacingFileTest, StagedFilesTakeOnlyAFreePlace) {
  std::ofstream(dir / "same.png") << "content";
  std::ofstream(dir / "other.png") << "other";
  std::ofstream(dir / "victim") << "keep me";
  fs::create_symlink("victim", dir / "link.png");
  fs::create_symlink("nowhere", dir / "dangling.png");
  ostra::utils::CStagedFile staged;
  const std::string path = staged.CreateNamed((dir / "new.png").string());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).filename().string().rfind(".new.", 0), 0u) << path;
  std::ofstream(path) << "content";
  ASSERT_TRUE(staged.Seal());
  if (UnnamedFiles()) {
    EXPECT_FALSE(fs::exists(path)) << "sealed, the file has no name";
  }
  EXPECT_TRUE(staged.SameContentAs((dir / "same.png").string()));
  for (const char* name : {"other.png", "link.png", "dangling.png", "absent.png"}) {
    EXPECT_FALSE(staged.SameContentAs((dir / name).string())) << name;
  }
  for (const char* name : {"same.png", "other.png", "link.png", "dangling.png"}) {
    errno = 0;
    EXPECT_FALSE(staged.Place((dir / name).string())) << name;
    EXPECT_EQ(errno, EEXIST) << name;  // taken, as opposed to a folder that takes no file
  }
  EXPECT_EQ(ReadFile(dir / "other.png"), "other");
  EXPECT_EQ(ReadFile(dir / "victim"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  ASSERT_TRUE(staged.Place((dir / "new.png").string()));
  EXPECT_EQ(ReadFile(dir / "new.png"), "content");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.png", "link.png", "new.png", "other.png", "same.png",
                                               "victim"}));

  ostra::utils::CStagedFile dropped;
  std::ofstream(dropped.CreateNamed((dir / "gone.png").string())) << "x";
  ASSERT_TRUE(dropped.Seal());
  dropped.Discard();
  EXPECT_FALSE(dropped.Place((dir / "gone.png").string()));
  EXPECT_EQ(Names().size(), 6u);
}

// A placed file is taken back only while it is still the one placed: a file
// that took its name since, or a link there, is left alone.
TEST_F(ReplacingFileTest, PlacedFilesAreTakenBackOnlyWhileTheyAreTheirs) {
  const auto place = [this](const std::string& name, const std::string& content) {
    ostra::utils::CStagedFile staged;
    std::ofstream(staged.CreateNamed((dir / name).string())) << content;
    EXPECT_TRUE(staged.Seal());
    ostra::utils::CPlacedFile placed;
    EXPECT_TRUE(staged.Place((dir / name).string(), &placed));
    EXPECT_EQ(placed.Path(), (dir / name).string());
    return placed;
  };
  const ostra::utils::CPlacedFile ours = place("ours.png", "ours");
  EXPECT_TRUE(ours.Remove());
  EXPECT_FALSE(fs::exists(dir / "ours.png"));
  EXPECT_FALSE(ours.Remove());

  const ostra::utils::CPlacedFile replaced = place("replaced.png", "ours");
  fs::remove(dir / "replaced.png");
  std::ofstream(dir / "replaced.png") << "another run's";
  EXPECT_FALSE(replaced.Remove());
  EXPECT_EQ(ReadFile(dir / "replaced.png"), "another run's");

  const ostra::utils::CPlacedFile linked = place("linked.png", "ours");
  fs::rename(dir / "linked.png", dir / "moved.png");
  fs::create_symlink("moved.png", dir / "linked.png");
  EXPECT_FALSE(linked.Remove());
  EXPECT_TRUE(fs::is_symlink(dir / "linked.png"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"linked.png", "moved.png", "replaced.png"}));
}

}  // namespace
