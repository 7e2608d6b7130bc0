// The plug-in as the host sees it (loaded with dlopen), and the pieces of the
// export run on their own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ModelBuilder.h"
#include "TessaryExporterInterface.h"
#include "TessaryTestHooks.h"
#include "plugin/VRMLExporter.h"
#include "plugin/VrmlExporterPlugin.h"
#include "support/TsyStats.h"
#include "tessary/prefs/Preferences.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using ostra::utils::Variant;

// The host's lookup: translates the file-type description only.
extern "C" __attribute__((visibility("default"))) bool TSMainStringTableLookUp(
    const ostra_ustring& key, ostra_ustring& result) {
  if (key != u"VRML File (*.wrl)") return false;
  result = u"VRML (from the host)";
  return true;
}

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process-wide exporter of the plug-in library, loaded as the host does.
TessaryModelExporterInterface* Exporter() {
  static TessaryModelExporterInterface* exporter = [] {
    ::setenv("LC_ALL", "C", 1);  // English, so that the host's lookup is asked
    void* module = ::dlopen(TSY_BINARY_DIR "/lib/libTsy2VRML.so", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << ::dlerror();
    auto entry = reinterpret_cast<GetTessaryModelExporterInterfaceFunction>(
        module ? ::dlsym(module, kTessaryExporterEntryName) : nullptr);
    return entry ? entry() : nullptr;
  }();
  return exporter;
}

// Runs ShowExportResults and returns what it showed (the results dialog
// prints its text when there is no terminal).
std::string ShownResults() {
  ::testing::internal::CaptureStdout();
  Exporter()->ShowExportResults();
  return ::testing::internal::GetCapturedStdout();
}

// Host progress object that records calls and can cancel.
class RecordingProgress final : public APIProgressCallback {
public:
  int cancelAfter = -1;  // IsCancelled answers true from this query on
  int queries = 0;
  std::vector<std::string> calls;

  bool IsCancelled() override { return cancelAfter >= 0 && queries++ >= cancelAfter; }
  void SetPercent(double p) override { calls.push_back("percent " + std::to_string(p)); }
  void SetStepSize(double s) override { calls.push_back("step size " + std::to_string(s)); }
  void Step() override { calls.push_back("step"); }
  void SetMessage(const std::string& text) override { calls.push_back("message " + text); }
};

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder.emplace("tsy-plugin");
    dir = folder->path();
    fs::create_directories(dir / "prefs");
    ::setenv("TESSARY_CONFIG_HOME", (dir / "prefs").c_str(), 1);
    ostra::prefs::Get().Reload();  // the store the plug-in shares with us
    ASSERT_NE(Exporter(), nullptr);
    ShownResults();  // nothing left over from an earlier test
  }
  void TearDown() override { folder.reset(); }

  // A box with a red top, a loose edge and a textured face, saved as a model.
  std::string BoxModel() {
    const std::string texture = (dir / "checker.png").string();
    // A 1x1 PNG.
    const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream(texture, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
    tessary::ModelBuilder b;
    b.AddMaterial("Red", {255, 0, 0, 255});
    b.AddTexturedMaterial("Checker", "checker.png", 10, 10);
    tessary::GroupDesc& g = b.Root().AddGroup("Box");
    g.entities.AddBox({0, 0, 0}, {1, 1, 1}).front = "Red";
    b.Root().AddFace({{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}}).front = "Checker";
    b.Root().AddEdge({0, 0, 5}, {1, 1, 5});
    const std::string path = (dir / "box.tsym").string();
    std::string error;
    EXPECT_TRUE(b.Save(path, &error)) << error;
    return path;
  }

  std::string Output() const { return (dir / "out.wrl").string(); }

  // The files in the test folder other than the model and its texture.
  std::set<std::string> WrittenFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    names.erase("box.tsym");
    names.erase("checker.png");
    return names;
  }

  std::optional<tsy_test::TempFolder> folder;
  fs::path dir;
};

TEST_F(PluginTest, EntryHandsOutOneExporter) {
  void* module = ::dlopen(TSY_BINARY_DIR "/lib/libTsy2VRML.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<GetTessaryModelExporterInterfaceFunction>(
      ::dlsym(module, kTessaryExporterEntryName));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), Exporter());
  EXPECT_EQ(entry(), entry());
  ::dlclose(module);  // drops only the reference taken here
}

TEST_F(PluginTest, OnlyTheEntryIsExported) {
  const std::string command = "nm -D --defined-only " TSY_BINARY_DIR "/lib/libTsy2VRML.so";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string s(line);
    symbols.push_back(s.substr(s.find_last_of(' ') + 1, s.find('\n') - s.find_last_of(' ') - 1));
  }
  EXPECT_EQ(symbols, std::vector<std::string>{"GetTessaryModelExporterInterface"});
}

TEST_F(PluginTest, AnswersTheHostsQueries) {
  TessaryModelExporterInterface& e = *Exporter();
  const std::string id = e.GetExporterId();
  EXPECT_EQ(id.substr(id.size() - 15), ".exporters.vrml");
  EXPECT_EQ(e.GetFormatCount(), 1);
  EXPECT_EQ(e.GetFormatExtension(0), "wrl");
  EXPECT_EQ(e.GetFormatExtension(3), "wrl");
  // No string table for English: the host's lookup decides.
  EXPECT_EQ(e.GetFormatDescription(0), "VRML (from the host)");
  EXPECT_TRUE(e.HasOptionsDialog());
  EXPECT_FALSE(e.QueryFlagA());
  EXPECT_TRUE(e.QueryFlagB());
}

// The file-type description in the user's language: a fresh copy of the
// library starts up under each locale. An installed table wins over the
// host's lookup; a language without resources asks the host.
TEST_F(PluginTest, DescriptionFollowsTheUsersLanguage) {
  const struct {
    const char* locale;
    const char* description;
  } cases[] = {
      {"fr_FR.UTF-8", "Fichier VRML (*.wrl)"},
      {"de_DE.UTF-8", "VRML-Datei (*.wrl)"},
      {"ja_JP.UTF-8", "VRML (from the host)"},
  };
  const std::string savedLocale = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  ::unsetenv("LANGUAGE");  // the locale alone names the language
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const fs::path copy = dir / (std::string("libTsy2VRML-") + c.locale + ".so");
    fs::copy_file(TSY_BINARY_DIR "/lib/libTsy2VRML.so", copy);
    ::setenv("LC_ALL", c.locale, 1);
    void* module = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::setenv("LC_ALL", savedLocale.c_str(), 1);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto entry = reinterpret_cast<GetTessaryModelExporterInterfaceFunction>(
        ::dlsym(module, kTessaryExporterEntryName));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry(), Exporter());  // a library of its own
    EXPECT_EQ(entry()->GetFormatDescription(0), c.description);
    // Not closed: the exporter object lives as long as the process, as a
    // host keeps its plug-ins loaded.
  }
}

TEST_F(PluginTest, ResultsAreShownOnceAfterACompletedRun) {
  EXPECT_EQ(ShownResults(), "");
  RecordingProgress progress;
  ASSERT_TRUE(Exporter()->ConvertModel(BoxModel(), Output(), &progress, nullptr));
  const std::string shown = ShownResults();
  EXPECT_EQ(shown.rfind("Tessary Entities processed:\n\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("\nVRML Entities exported:\n\n"), std::string::npos) << shown;
  EXPECT_EQ(ShownResults(), "");
  EXPECT_FALSE(progress.calls.empty());
}

// A run whose host queries failed still writes its document and returns
// true, but tells the host through the slot after the results, and its
// results text names the count and the first query. The next complete run
// answers 0 again.
TEST_F(PluginTest, IncompleteRunIsToldApart) {
  TSTestFailCall("TSFaceGetOuterLoop", 0);
  const bool ok = Exporter()->ConvertModel(BoxModel(), Output(), nullptr, nullptr);
  const std::size_t injected = TSTestFailedCalls();
  TSTestFailCall(nullptr, 0);
  ASSERT_TRUE(ok);
  ASSERT_GT(injected, 0u);
  std::string first = "stale";
  EXPECT_GE(Exporter()->GetFailedQueries(first), injected);
  EXPECT_EQ(first, "TSFaceGetOuterLoop");
  const std::string shown = ShownResults();
  EXPECT_NE(shown.find("\nIncomplete: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n  First failed query: TSFaceGetOuterLoop\n"), std::string::npos) << shown;

  ASSERT_TRUE(Exporter()->ConvertModel(BoxModel(), Output(), nullptr, nullptr));
  EXPECT_EQ(Exporter()->GetFailedQueries(first), 0u);
  EXPECT_EQ(first, "");
  EXPECT_EQ(ShownResults().find("Incomplete"), std::string::npos);
}

TEST_F(PluginTest, HostValuesOverrideThePreferencesForOneRun) {
  const std::string model = BoxModel();
  // Stored: no cameras. Host: no edges, for this run only.
  {
    std::ofstream(dir / "prefs/preferences.ini") << "[VRML Exporter]\nExportCameras=false\n";
  }
  ostra::prefs::Get().Reload();
  const std::string storedBefore = ReadFile(dir / "prefs/preferences.ini");
  const struct {
    const char* name;
    TessaryOptionsDictionary options;
    bool edges;
  } cases[] = {
      {"only ExportEdges false", {{u"ExportEdges", Variant(false)}}, false},
      {"int32 0", {{u"ExportEdges", Variant::FromInt32(0)}}, false},
      {"double 2.5", {{u"ExportEdges", Variant::FromDouble(2.5)}}, true},
      {"a string is false", {{u"ExportEdges", Variant::FromString(u"yes")}}, false},
      {"letter case differs", {{u"exportedges", Variant(false)}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Exporter()->ConvertModel(model, Output(), nullptr, &c.options));
    const std::string vrml = ReadFile(Output());
    EXPECT_EQ(vrml.find("IndexedLineSet") != std::string::npos, c.edges);
    EXPECT_EQ(vrml.find("Viewpoint"), std::string::npos);  // the stored option holds
    EXPECT_NE(vrml.find("IndexedFaceSet"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(dir / "prefs/preferences.ini"), storedBefore);
}

TEST_F(PluginTest, NullCallbackRunsToTheEnd) {
  ASSERT_TRUE(Exporter()->ConvertModel(BoxModel(), Output(), nullptr, nullptr));
  EXPECT_NE(ShownResults(), "");
  EXPECT_EQ(WrittenFiles(), (std::set<std::string>{"Checker.png", "out.wrl"}));
}

TEST_F(PluginTest, CancelledRunLeavesNothing) {
  const std::string model = BoxModel();
  for (int cancelAfter : {0, 1, 3, 6}) {
    SCOPED_TRACE(cancelAfter);
    RecordingProgress progress;
    progress.cancelAfter = cancelAfter;
    EXPECT_FALSE(Exporter()->ConvertModel(model, Output(), &progress, nullptr));
    EXPECT_EQ(ShownResults(), "");
    EXPECT_EQ(WrittenFiles(), std::set<std::string>{});
  }
}

TEST_F(PluginTest, FailuresLeaveNoResults) {
  const std::string model = BoxModel();
  std::ofstream(dir / "broken.tsym") << "{ \"units\": ";
  // errno tells why the document could not be written, and is 0 for any
  // other failure.
  const struct {
    const char* name;
    std::string input, output;
    int error;
  } cases[] = {
      {"missing model", (dir / "none.tsym").string(), Output(), 0},
      {"malformed model", (dir / "broken.tsym").string(), Output(), 0},
      {"missing output folder", model, (dir / "no/such/out.wrl").string(), ENOENT},
      {"name too long", model, (dir / (std::string(300, 'n') + ".wrl")).string(), ENAMETOOLONG},
      {"invalid UTF-8 path", model, "\xff\xfe.wrl", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Exporter()->ConvertModel(model, Output(), nullptr, nullptr));  // leaves results
    errno = EBADMSG;
    EXPECT_FALSE(Exporter()->ConvertModel(c.input, c.output, nullptr, nullptr));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(ShownResults(), "");
  }
}

TEST_F(PluginTest, FailedWriteIsNotSuccess) {
  const std::string model = BoxModel();
  std::ofstream(Output()) << "earlier";
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 64;  // the document is cut short after 64 bytes
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool ok = Exporter()->ConvertModel(model, Output(), nullptr, nullptr);
  const int error = errno;
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, EFBIG) << "the system's reason";
  EXPECT_EQ(ShownResults(), "");
  EXPECT_EQ(ReadFile(Output()), "earlier");
}

// The plug-in itself refuses an output that is not a file, without waiting
// for a reader of a FIFO or removing the node.
TEST_F(PluginTest, OutputsThatAreNotFilesAreRefused) {
  const std::string model = BoxModel();
  const fs::path fifo = dir / "fifo.wrl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& output : {fifo, fs::path("/dev/null"), dir}) {
    SCOPED_TRACE(output.string());
    const fs::file_type type = fs::symlink_status(output).type();
    EXPECT_FALSE(Exporter()->ConvertModel(model, output.string(), nullptr, nullptr));
    EXPECT_EQ(fs::symlink_status(output).type(), type);
  }
}

// The document never takes the model's place, under any of the model's
// names.
TEST_F(PluginTest, TheModelIsNeverTheOutput) {
  const std::string model = BoxModel();
  const std::string before = ReadFile(model);
  fs::create_symlink(model, dir / "link.tsym");
  fs::create_hard_link(model, dir / "hard.tsym");
  for (const fs::path& output : {fs::path(model), dir / "link.tsym", dir / "hard.tsym"}) {
    SCOPED_TRACE(output.string());
    EXPECT_FALSE(Exporter()->ConvertModel(model, output.string(), nullptr, nullptr));
    EXPECT_EQ(ReadFile(model), before);
    EXPECT_EQ(ReadFile(output), before);
  }
}

TEST_F(PluginTest, SecondRunStartsFromZero) {
  const std::string model = BoxModel();
  tessary::ModelBuilder empty;
  ASSERT_TRUE(empty.Save((dir / "empty.tsym").string()));
  const TessaryOptionsDictionary noCameras{{u"ExportCameras", Variant(false)}};

  ASSERT_TRUE(Exporter()->ConvertModel(model, Output(), nullptr, nullptr));
  ASSERT_TRUE(Exporter()->ConvertModel((dir / "empty.tsym").string(), Output(), nullptr, &noCameras));
  // Only the pieces without a count are left.
  EXPECT_EQ(ShownResults(), "Tessary Entities processed:\n\n\nVRML Entities exported:\n\n");
}

// The pieces of the run, without the library around them.

TEST(ResultsTextTest, CountersAndSpacing) {
  CVRMLStats stats;
  EXPECT_EQ(BuildResultsText(stats), u"Tessary Entities processed:\n\n\nVRML Entities exported:\n\n");
  stats.groups = 2;
  stats.faces = 10;
  stats.definitions = 7;  // never shown
  stats.vrmlFaces = 10;
  stats.vrmlMaterials = 1;
  EXPECT_EQ(BuildResultsText(stats),
            u"Tessary Entities processed:\n\n"
            u"  2 Groups\n"
            u"  10  Faces\n"
            u"\n"
            u"VRML Entities exported:\n\n"
            u"  10 Faces\n"
            u"  1 Materials\n");
  CVRMLStats all;
  all.groups = 1, all.instances = 2, all.faces = 3, all.images = 4, all.edges = 5;
  all.cameras = 6, all.materials = 7, all.textures = 8;
  all.vrmlFaces = 9, all.vrmlEdges = 10, all.vrmlCameras = 11, all.vrmlMaterials = 12;
  all.vrmlTextures = 0x80000000u;  // negative as a signed count: left out
  EXPECT_EQ(BuildResultsText(all),
            u"Tessary Entities processed:\n\n"
            u"  1 Groups\n  2  Instances\n  3  Faces\n  4  Images\n  5  Edges\n"
            u"  6  Cameras\n  7  Materials\n  8  Textures\n"
            u"\n"
            u"VRML Entities exported:\n\n"
            u"  9 Faces\n  10 Edges\n  11 Cameras\n  12 Materials\n");
  stats.failedQueries = 3;
  stats.firstFailedQuery = "TSVertexGetPosition";
  EXPECT_EQ(BuildResultsText(stats),
            u"Tessary Entities processed:\n\n"
            u"  2 Groups\n"
            u"  10  Faces\n"
            u"\n"
            u"VRML Entities exported:\n\n"
            u"  10 Faces\n"
            u"  1 Materials\n"
            u"\n"
            u"Incomplete: 3 queries to Tessary failed; the document lacks what they would have read.\n"
            u"  First failed query: TSVertexGetPosition\n");
}

TEST(ProgressAdapterTest, ForwardsToTheHost) {
  RecordingProgress host;
  host.cancelAfter = 1;
  ProgressAdapterFromAPI adapter(&host);
  EXPECT_FALSE(adapter.IsCancelled());
  EXPECT_TRUE(adapter.IsCancelled());
  adapter.SetPercent(12.5);
  adapter.SetStepSize(2);
  adapter.Step();
  adapter.SetMessage(u"Gr\u00f6\u00dfe \U0001F600");
  adapter.SetMessage(nullptr);
  adapter.SetPosition(1, 4);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"percent 12.500000", "step size 2.000000", "step",
                                                  "message Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x98\x80",
                                                  "message ", "percent 25.000000"}));

  ProgressAdapterFromAPI none(nullptr);
  EXPECT_FALSE(none.IsCancelled());
  none.SetPercent(1);
  none.Step();
  none.SetMessage(u"x");
}

}  // namespace
