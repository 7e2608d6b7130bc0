// The command-line host run as a user runs it: a separate process with its own
// environment, its output and exit status checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ModelBuilder.h"
#include "ProgressBar.h"
#include "TimeLeft.h"
#include "ShapeCount.h"
#include "TextureUrls.h"
#include "TessaryProcess.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using tsytest::ReadFile;
using tsytest::Result;

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "prefs");
  }

  // Runs tessary in `dir` with `args`; `env` entries are added to a clean
  // environment (English, preferences in the test's folder). With
  // `interrupted`, a Ctrl-C is already waiting when the program starts.
  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             bool interrupted = false) {
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    tsytest::SpawnOptions o;
    o.env = env;
    o.fallbacks = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + dir.string(),
                   "TESSARY_CONFIG_HOME=" + (dir / "prefs").string()};
    o.dir = dir;
    o.out = out;
    o.err = err;
    o.interrupted = interrupted;
    Result r = tsytest::WaitTessary(tsytest::SpawnTessary(args, o), out, err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // A group holding a box with a red top, a textured face and a loose edge.
  // The texture is a 1x1 PNG, or with `badTexture` a file no decoder reads.
  void MakeModel(bool badTexture = false) {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream texture(dir / "checker.png", std::ios::binary);
    if (badTexture)
      texture << "not an image";
    else
      texture.write(reinterpret_cast<const char*>(png), sizeof png);
    texture.close();
    tessary::ModelBuilder b;
    b.AddMaterial("Red", {255, 0, 0, 255});
    b.AddTexturedMaterial("Checker", "checker.png", 10, 10);
    b.Root().AddGroup("Box").entities.AddBox({0, 0, 0}, {1, 1, 1}).front = "Red";
    b.Root().AddFace({{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}}).front = "Checker";
    b.Root().AddEdge({0, 0, 5}, {1, 1, 5});
    ASSERT_TRUE(b.Save((dir / "box.tsym").string()));
  }

  const tsy_test::TempFolder folder{"tsy-cli"};
  const fs::path dir = folder.path();
};

// The columns a line of UTF-8 text takes on a terminal: one per character.
std::size_t Columns(const std::string& line) {
  return static_cast<std::size_t>(
      std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST_F(CliTest, HelpAndVersion) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tessary", 0), 0u);
  for (const char* flag : {"--[no-]double-sided", "--[no-]cameras", "--[no-]vrml-orientation", "--[no-]edges",
                           "--[no-]textures", "--[no-]mirrored-components", "--[no-]material-overrides",
                           "--[no-]compact", "--html", "--no-html", "--no-dialog", "--plugin PATH", "--max-faces N",
                           "--precision N", "--quiet",
                           "--verbose", "--jobs N", "options --list", "options --set NAME=on|off"})
    EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
  // Within 80 columns in every language shipped.
  for (const char* lang : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    const Result translated = Run({"--help"}, {std::string("LANG=") + lang});
    EXPECT_EQ(translated.status, 0);
    EXPECT_GT(translated.out.size(), help.out.size() / 2) << lang;
    std::istringstream lines(translated.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(Columns(line), 80u) << lang << ": " << line;
  }
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tessary 1.0.0\n");
}

// Every flag and command the help names is in the man page and is offered
// by the shell completion.
TEST_F(CliTest, ManPageAndCompletionNameWhatTheHelpNames) {
  const std::string help = Run({"--help"}, {"LANG=C"}).out;
  const std::string man = ReadFile(fs::path(TSY_SOURCE_DIR) / "docs/tessary.1");
  const std::string completion = ReadFile(fs::path(TSY_SOURCE_DIR) / "tessary/cli/tessary.bash-completion");
  std::vector<std::string> names{"export", "options", "formats"};
  const std::regex flag(R"((^|[^\w-])(--\[no-\][a-z-]+|--[a-z][a-z-]*|-[a-z])(?![\w-]))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), flag); it != std::sregex_iterator(); ++it) {
    const std::string found = (*it)[2];
    if (found.rfind("--[no-]", 0) == 0) {
      names.push_back("--" + found.substr(7));
      names.push_back("--no-" + found.substr(7));
    } else {
      names.push_back(found);
    }
  }
  ASSERT_GT(names.size(), 30u) << help;
  // Flags hold only letters and dashes, which stand for themselves in a pattern.
  const auto hasWord = [](const std::string& text, const std::string& word) {
    return std::regex_search(text, std::regex("(^|[^\\w-])" + word + "($|[^\\w-])"));
  };
  for (const std::string& name : names) {
    EXPECT_TRUE(hasWord(completion, name)) << name;
    // The man page writes each dash as "\-".
    EXPECT_NE(man.find(std::regex_replace(name, std::regex("-"), R"(\-)")), std::string::npos) << name;
  }
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"export", "box.tsym"}, "export needs a model file and an output file"},
      {{"export", "a", "b", "c"}, "export needs a model file and an output file"},
      {{"export", "--bogus", "a", "b"}, "unknown option --bogus"},
      {{"export", "--no-colour", "a", "b"}, "unknown option --no-colour"},
      {{"--plugin"}, "--plugin needs a path"},
      {{"options", "x"}, "options takes no arguments"},
      {{"options", "--set"}, "--set needs NAME=on|off"},
      {{"options", "--set", "bogus=on"}, "unknown option name 'bogus'; the names are double-sided, cameras"},
      {{"options", "--set", "edges=maybe"}, "'edges=maybe': give the option as edges=on or edges=off"},
      {{"options", "--set", "edges"}, "give the option as edges=on or edges=off"},
      {{"options", "--set", "edges=off", "no-edges=on"}, "unknown option name 'no-edges'"},
      {{"export", "--list", "a", "b"}, "--list and --set are for the options command"},
      {{"export", "-j", "2", "a", "b"}, "-j is for the export of many models, with --output-dir"},
      {{"export", "-j0", "a", "--output-dir", "."}, "-j needs a whole number from 1 to 1024, not '0'"},
      {{"export", "--jobs=x", "a", "--output-dir", "."}, "not 'x'"},
      {{"export", "--output-dir", "."}, "export --output-dir needs at least one model file"},
      {{"export", "--output-dir"}, "--output-dir needs a folder"},
      {{"export", "--dialog", "a", "--output-dir", "."}, "--dialog is for the export of one model"},
      {{"options", "--no-edges"}, "export options are for the export command"},
      {{"options", "--max-faces", "5"}, "export options are for the export command"},
      {{"options", "--quiet"}, "export options are for the export command"},
      {{"options", "--html"}, "export options are for the export command"},
      {{"export", "-q", "-v", "a", "b"}, "--quiet cannot be combined with --verbose"},
      {{"export", "--dialog", "--quiet", "a", "b"}, "--quiet cannot be combined with --dialog"},
      {{"export", "--max-faces"}, "--max-faces needs a number"},
      {{"export", "--max-faces", "0", "a", "b"}, "--max-faces needs a whole number of at least 1, not '0'"},
      {{"export", "--max-faces=1e9", "a", "b"}, "--max-faces needs a whole number of at least 1, not '1e9'"},
      {{"export", "--max-faces", "-5", "a", "b"}, "not '-5'"},
      {{"export", "--max-faces", "99999999999999999999", "a", "b"}, "not '99999999999999999999'"},
      {{"export", "a", "b", "--precision"}, "--precision needs a number"},
      {{"export", "--precision=18", "a", "b"}, "--precision needs a whole number of decimals from 0 to 17, not '18'"},
      {{"export", "--precision", "-1", "a", "b"}, "not '-1'"},
      {{"export", "--precision=3.5", "a", "b"}, "not '3.5'"},
      {{"export", "--precision=", "a", "b"}, "not ''"},
      {{"export", "--precision=+3", "a", "b"}, "not '+3'"},
      {{"options", "--precision=3"}, "export options are for the export command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'tessary --help'"), std::string::npos);
  }
}

TEST_F(CliTest, UserMistakesExitWithOne) {
  MakeModel();
  std::ofstream(dir / "broken.tsym") << "{ \"units\": ";
  fs::create_directories(dir / "folder.wrl");
  const std::string prefsLib = TSY_BINARY_DIR "/lib/libTessaryCommonPreferences.so";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"export", "none.tsym", "out.wrl"}, "model file not found: none.tsym"},
      {{"export", "broken.tsym", "out.wrl"}, "cannot read the model: broken.tsym:"},
      {{"export", "box.tsym", "missing/out.wrl"}, "the output folder does not exist: missing"},
      {{"export", "box.tsym", "folder.wrl"}, "the output path is a folder: folder.wrl"},
      {{"export", "box.tsym", "out/"}, "the output path names a folder: out/"},
      {{"--plugin", "none.so", "export", "box.tsym", "out.wrl"}, "plug-in not found: none.so"},
      {{"--plugin", prefsLib, "export", "box.tsym", "out.wrl"},
       "has no GetTessaryModelExporterInterface function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "out.wrl"));
  }
}

TEST_F(CliTest, UnwritableOutputFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  MakeModel();
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const Result r = Run({"export", "box.tsym", "locked/out.wrl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the output folder is not writable: locked"), std::string::npos) << r.err;
}

const char* const kEnglishResults =
    "Tessary Entities processed:\n\n"
    "  1 Groups\n  7  Faces\n  17  Edges\n  1  Cameras\n  5  Materials\n  1  Textures\n"
    "\n"
    "VRML Entities exported:\n\n"
    "  14 Faces\n  17 Edges\n  1 Cameras\n  5 Materials\n  1 Textures\n";

TEST_F(CliTest, ExportPrintsResultsAndWhatWasWritten) {
  MakeModel();
  const Result r = Run({"export", "--no-dialog", "box.tsym", "out.wrl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kEnglishResults) + "Written: out.wrl\nTextures: ./Checker.png\n");
  EXPECT_EQ(ReadFile(dir / "out.wrl").rfind("#VRML V2.0 utf8", 0), 0u);
  EXPECT_TRUE(fs::exists(dir / "Checker.png"));
}

// What each way of reporting puts on stdout and stderr: the results are
// printed unless --quiet; --verbose adds the phases and the peak memory.
TEST_F(CliTest, ReportingFlagsDecideWhatIsPrinted) {
  MakeModel();
  const std::string results = std::string(kEnglishResults) + "Written: out.wrl\nTextures: ./Checker.png\n";
  const std::string phases =
      "Reading the model: [0-9]+\\.[0-9]{3} s\nExport: [0-9]+\\.[0-9]{3} s\n"
      "Writing: [0-9]+\\.[0-9]{3} s\nPeak memory: [0-9]+\\.[0-9] MiB\n";
  const struct {
    std::vector<std::string> flags;
    std::string out;  // a regular expression
  } cases[] = {
      {{}, results},
      {{"--no-dialog"}, results},
      {{"--dialog"}, results},  // no terminal: printed all the same
      {{"--quiet"}, ""},
      {{"-q", "--no-edges"}, ""},
      {{"--verbose"}, results + phases},
      {{"-v", "--dialog"}, results + phases},
  };
  const auto escaped = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"export"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"box.tsym", "out.wrl"});
    const std::string shown = ::testing::PrintToString(c.flags);
    SCOPED_TRACE(shown);
    fs::remove(dir / "out.wrl");
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected = c.out.rfind(results, 0) == 0 ? escaped(results) + c.out.substr(results.size())
                                                             : c.out;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
    EXPECT_TRUE(fs::exists(dir / "out.wrl"));
  }
  // Quiet keeps the warnings, on stderr.
  MakeModel(/*badTexture=*/true);
  const Result warned = Run({"export", "--quiet", "box.tsym", "out.wrl"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out, "");
  EXPECT_NE(warned.err.find("tessary: warning: "), std::string::npos);
}

TEST_F(CliTest, FailedTextureWriteIsReported) {
  MakeModel(/*badTexture=*/true);
  const Result r = Run({"export", "box.tsym", "out.wrl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("tessary: warning: "), std::string::npos);
  EXPECT_NE(r.err.find("checker.png"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Textures:"), std::string::npos) << r.out;
}

TEST_F(CliTest, GermanUserGetsGermanResults) {
  MakeModel();
  const Result r = Run({"export", "box.tsym", "out.wrl"}, {"LANG=de_DE.UTF-8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Geschrieben:")),
            "Verarbeitete Tessary-Elemente:\n\n"
            "  1 Gruppen\n  7  Fl\xC3\xA4" "chen\n  17  Kanten\n  1  Kameras\n  5  Materialien\n"
            "  1  Texturen\n"
            "\n"
            "Exportierte VRML-Elemente:\n\n"
            "  14 Fl\xC3\xA4" "chen\n  17 Kanten\n  1 Kameras\n  5 Materialien\n  1 Texturen\n");
  // LC_ALL wins over LANG; a language without resources falls back to English.
  EXPECT_EQ(Run({"export", "box.tsym", "out.wrl"}, {"LANG=de_DE.UTF-8", "LC_ALL=ja_JP.UTF-8"})
                .out.rfind(kEnglishResults, 0),
            0u);
}

// The host's own texts follow the language the plug-in speaks, from the
// same variables, whether or not the system has the locale generated.
TEST_F(CliTest, HostTextsSpeakThePlugInsLanguage) {
  MakeModel();
  std::ofstream(dir / "cut.tsym") << "{\"format\": \"tsym\", ";
  std::ofstream(dir / "junk.xyz") << "garbage";
  std::ofstream(dir / "bad.ply") << "ply\nformat ascii 1.0\nelement vertex 1\nproper\nend_header\n0\n";
  const struct {
    std::vector<std::string> env;
    std::vector<std::string> args;
    const char* err;
    const char* resultsStart = nullptr;  // the plug-in's results, for an export
    const char* written = nullptr;       // the host's lines after them
  } cases[] = {
      {{"LANG=C"}, {"bogus"}, "tessary: unknown command 'bogus'\nTry 'tessary --help' for more information.\n"},
      {{"LANG=de_DE.UTF-8"}, {"bogus"},
       "tessary: unbekannter Befehl \u201Ebogus\u201C\n\u201Etessary --help\u201C gibt weitere Informationen.\n"},
      {{"LANG=fr_FR.UTF-8"}, {"export", "missing.tsym", "out.wrl"},
       "tessary: fichier de mod\u00E8le introuvable\u00A0: missing.tsym\n"},
      {{"LANG=de_DE.UTF-8"}, {"export", "cut.tsym", "out.wrl"},
       "tessary: das Modell kann nicht gelesen werden: cut.tsym:1:20: unerwartetes Dateiende in einem Objekt "
       "(abgeschnitten?)\n"},
      // The importer's refusals, from the process it reads in.
      {{"LANG=fr_FR.UTF-8"}, {"export", "junk.xyz", "out.wrl"},
       "tessary: impossible de lire le mod\u00E8le\u00A0: junk.xyz\u00A0: le format n'est pas pris en charge\u00A0: "
       "les fichiers \".xyz\" ne font pas partie des formats de mod\u00E8le lus (tessary formats les liste)\n"},
      {{"LANG=de_DE.UTF-8"}, {"export", "bad.ply", "out.wrl"},
       "tessary: das Modell kann nicht gelesen werden: bad.ply: eine unbekannte Zeile im PLY-Kopf (Zeile 4)\n"},
      {{"LANG=de_DE.UTF-8"}, {"export", "-j", "2", "a", "b"},
       "tessary: -j gilt f\u00FCr den Export vieler Modelle, mit --output-dir\n"
       "\u201Etessary --help\u201C gibt weitere Informationen.\n"},
      {{"LANG=de_DE.UTF-8"}, {"export", "box.tsym", "out.wrl"}, "", "Verarbeitete Tessary-Elemente:",
       "Geschrieben: out.wrl\nTexturen: ./Checker.png\n"},
      {{"LANG=fr_FR.UTF-8"}, {"export", "box.tsym", "out.wrl"}, "", "Entit\u00E9s Tessary trait\u00E9es :",
       "\u00C9crit\u00A0: out.wrl\nTextures\u00A0: ./Checker.png\n"},
      // A locale this system has not generated.
      {{"LANG=de_AT.UTF-8"}, {"export", "box.tsym", "out.wrl"}, "", "Verarbeitete Tessary-Elemente:",
       "Geschrieben: out.wrl\nTexturen: ./Checker.png\n"},
      // LANGUAGE first, unless the locale is plain C; LC_ALL before LANG.
      {{"LANG=de_DE.UTF-8", "LANGUAGE=fr"}, {"export", "box.tsym", "out.wrl"}, "",
       "Entit\u00E9s Tessary trait\u00E9es :", "\u00C9crit\u00A0: out.wrl\n"},
      {{"LC_ALL=C", "LANGUAGE=de"}, {"export", "box.tsym", "out.wrl"}, "", "Tessary Entities processed:",
       "Written: out.wrl\n"},
      {{"LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8"}, {"export", "box.tsym", "out.wrl"}, "",
       "Entit\u00E9s Tessary trait\u00E9es :", "\u00C9crit\u00A0: out.wrl\n"},
      {{"LANG=ja_JP.UTF-8"}, {"export", "box.tsym", "out.wrl"}, "", "Tessary Entities processed:",
       "Written: out.wrl\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args, c.env);
    SCOPED_TRACE(c.env.back() + " " + c.args.front());
    if (c.resultsStart == nullptr) {
      EXPECT_EQ(r.err, c.err);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.resultsStart, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.written), std::string::npos) << r.out;
  }
}

TEST_F(CliTest, FlagsApplyToOneExportAndPreferencesPersist) {
  MakeModel();
  const fs::path prefs = dir / "prefs/preferences.ini";
  std::ofstream(prefs) << "[VRML Exporter]\nExportEdges=false\nExportCameras=false\n";
  const std::string stored = ReadFile(prefs);
  const auto lines = [&] { return ReadFile(dir / "out.wrl").find("IndexedLineSet") != std::string::npos; };
  const auto cameras = [&] { return ReadFile(dir / "out.wrl").find("Viewpoint") != std::string::npos; };

  ASSERT_EQ(Run({"export", "box.tsym", "out.wrl"}).status, 0);
  EXPECT_FALSE(lines());
  EXPECT_FALSE(cameras());
  ASSERT_EQ(Run({"export", "--edges", "--cameras", "box.tsym", "out.wrl"}).status, 0);
  EXPECT_TRUE(lines());
  EXPECT_TRUE(cameras());
  // A new process reads the stored options again, unchanged by the flags.
  ASSERT_EQ(Run({"export", "box.tsym", "out.wrl"}).status, 0);
  EXPECT_FALSE(lines());
  EXPECT_EQ(ReadFile(prefs), stored);

  ASSERT_EQ(Run({"export", "--no-textures", "box.tsym", "out.wrl"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "out.wrl").find("ImageTexture"), std::string::npos);
}

TEST_F(CliTest, CorruptPreferencesAreReportedAndKept) {
  MakeModel();
  const fs::path prefs = dir / "prefs/preferences.ini";
  std::ofstream(prefs) << "not a preferences file\n";
  const Result r = Run({"export", "box.tsym", "out.wrl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(prefs), "not a preferences file\n");
}

TEST_F(CliTest, CtrlCCancelsAndRemovesTheOutput) {
  MakeModel();
  const Result r = Run({"export", "box.tsym", "out.wrl"}, {}, /*interrupted=*/true);
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.err.find("export cancelled"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir / "out.wrl"));
  EXPECT_FALSE(fs::exists(dir / "Checker.png"));
}

// Runs tessary with `args` on a pseudo-terminal of its own (TERM=`term`),
// types `key` (Enter) once `pressOn` shows (the focused button of a dialog),
// and gives the exit status, standard error and, in `out`, what the terminal
// showed. With `errorsOnTerminal` standard error goes to the terminal too,
// and `err` is empty. A run that takes more than a minute is killed.
Result RunOnATerminal(const fs::path& dir, const std::vector<std::string>& args, const std::string& configHome,
                      const std::string& pressOn = "Cancel", const std::string& term = "xterm",
                      const std::string& key = "\r", bool errorsOnTerminal = false) {
  Result r;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
  const winsize size{30, 100, 0, 0};
  ::ioctl(master, TIOCSWINSZ, &size);
  const std::string slave = ::ptsname(master);
  const std::string err = (dir / ".stderr").string();
  std::vector<std::string> argStrings{TSY_BINARY_DIR "/bin/tessary"};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings{"PATH=/usr/bin:/bin", "LANG=C", "TERM=" + term, "HOME=" + dir.string(),
                                      "TESSARY_CONFIG_HOME=" + configHome};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);  // the session's controlling terminal
    if (tty < 0 || ::chdir(dir.c_str()) != 0) ::_exit(98);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(errorsOnTerminal ? tty : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(98);
  }
  std::string screen;
  bool pressed = pressOn.empty();
  for (int waited = 0; waited < 600;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) {
      ++waited;
      continue;
    }
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program ended and closed the terminal
    screen.append(buf, static_cast<std::size_t>(n));
    if (!pressed && screen.find(pressOn) != std::string::npos) {
      pressed = ::write(master, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    }
  }
  ::kill(pid, SIGKILL);  // only if it is still there after a minute
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ::close(master);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = screen;
  if (!errorsOnTerminal) r.err = ReadFile(err);
  return r;
}

// A row of `quads` faces, written as text: tens of megabytes for a few
// hundred thousand, which take a while to load.
void WriteRowOfQuads(const fs::path& path, int quads) {
  std::string text = R"({"format": "tsym", "version": 1, "entities": {"vertices": [)";
  for (int i = 0; i <= quads; ++i) {
    const std::string x = std::to_string(i);
    text += (i ? ",[" : "[") + x + ",0,0],[" + x + ",1,0]";
  }
  text += R"(], "faces": [)";
  for (int i = 0; i < quads; ++i) {
    const int a = 2 * i;
    text += (i ? ",{\"outer\": [" : "{\"outer\": [") + std::to_string(a) + "," + std::to_string(a + 2) + "," +
            std::to_string(a + 3) + "," + std::to_string(a + 1) + "]}";
  }
  std::ofstream(path, std::ios::binary) << text << "]}}";
}

// On a terminal the load of a model shows a line with its progress, and
// Ctrl-C stops the load: the export never begins (its bar, with a percent,
// never shows), nothing is written, and the exit status is 130.
TEST_F(CliTest, CtrlCStopsTheLoadOfABigModel) {
  WriteRowOfQuads(dir / "row.tsym", 600000);
  const Result r = RunOnATerminal(dir, {"export", "row.tsym", "out.wrl"}, (dir / "prefs").string(),
                                  "Reading row.tsym", "xterm", "\x03", true);
  EXPECT_EQ(r.status, 130) << r.out;
  EXPECT_NE(r.out.find("Reading row.tsym: 0/"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("export cancelled; nothing was written"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "out.wrl"));
}

Result RunOptionsOnATerminal(const fs::path& dir, const std::string& configHome) {
  return RunOnATerminal(dir, {"options"}, configHome);
}

// On a terminal an export prints its results and returns without waiting;
// the results dialog, which waits for a key, comes only with --dialog.
TEST_F(CliTest, ResultsArePrintedOnATerminalUnlessTheDialogIsAskedFor) {
  MakeModel();
  const std::string prefs = (dir / "prefs").string();
  const Result printed = RunOnATerminal(dir, {"export", "box.tsym", "out.wrl"}, prefs, "");
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find("VRML Entities exported:"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("Written: out.wrl"), std::string::npos) << printed.out;
  const Result dialog = RunOnATerminal(dir, {"export", "--dialog", "box.tsym", "out.wrl"}, prefs, "OK");
  EXPECT_EQ(dialog.status, 0) << dialog.err;
  EXPECT_NE(dialog.out.find("\033["), std::string::npos) << "drawn as a dialog";
  EXPECT_NE(dialog.out.find("Written: out.wrl"), std::string::npos) << dialog.out;
}

// OK in the options dialog stores the options; when they cannot be stored
// the command fails, naming the file and the reason.
TEST_F(CliTest, OptionsDialogSavesOrSaysWhyNot) {
  const Result saved = RunOptionsOnATerminal(dir, (dir / "prefs").string());
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(ReadFile(dir / "prefs/preferences.ini").find("ExportEdges=true"), std::string::npos);

  fs::create_directories(dir / "prefs-file");
  std::ofstream(dir / "prefs-file/not-a-folder") << "";
  const fs::path home = dir / "prefs-file/not-a-folder";  // no folder can be made there
  const Result failed = RunOptionsOnATerminal(dir, home.string());
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("tessary: the options were not saved: cannot write " + (home / "preferences.ini").string()),
            std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("Not a directory"), std::string::npos) << failed.err;
}

// Without a terminal that can show the dialog, `tessary options` says how
// to see and change the options instead, and stores nothing.
TEST_F(CliTest, OptionsWithoutADialogTerminalPointToListAndSet) {
  const Result piped = Run({"options"});
  const Result dumb = RunOnATerminal(dir, {"options"}, (dir / "prefs").string(), "", "dumb");
  for (const Result& r : {piped, dumb}) {
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the options dialog needs a terminal that can show it"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'tessary options --list'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'tessary options --set NAME=on|off...'"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "prefs/preferences.ini"));
}

// --set stores options by key or flag name in any case and with any of the
// spellings a bool takes; --list shows them with the file; an export without
// flags and --help follow them.
TEST_F(CliTest, OptionsSetAndListRoundTrip) {
  const fs::path prefs = dir / "prefs/preferences.ini";
  const std::string header = "# " + prefs.string();
  const Result fresh = Run({"options", "--list"});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, header + " (not written yet: the defaults)\n"
                                "ExportDoubleSidedFaces=on\nExportCameras=on\nExportUseVRMLOrientation=off\n"
                                "ExportEdges=on\nExportTextureMaps=on\nExportAllowMirroredComponents=off\n"
                                "ExportMaterialOverrides=on\nExportCompactGeometry=off\n");
  const Result set = Run({"options", "--set", "edges=off", "exportcameras=No", "Vrml-Orientation=1",
                          "ExportTextureMaps=OFF", "compact=true", "double-sided=on"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  const Result listed = Run({"options", "--list"});
  EXPECT_EQ(listed.out, header + "\n"
                                 "ExportDoubleSidedFaces=on\nExportCameras=off\nExportUseVRMLOrientation=on\n"
                                 "ExportEdges=off\nExportTextureMaps=off\nExportAllowMirroredComponents=off\n"
                                 "ExportMaterialOverrides=on\nExportCompactGeometry=on\n");
  // --set and --list together: the list shows what was just stored.
  EXPECT_NE(Run({"options", "--set", "compact=off", "--list"}).out.find("ExportCompactGeometry=off\n"),
            std::string::npos);

  MakeModel();
  ASSERT_EQ(Run({"export", "box.tsym", "out.wrl"}).status, 0);
  const std::string text = ReadFile(dir / "out.wrl");
  EXPECT_EQ(text.find("IndexedLineSet"), std::string::npos);
  EXPECT_EQ(text.find("Viewpoint"), std::string::npos);
  EXPECT_EQ(text.find("ImageTexture"), std::string::npos);

  const std::string help = Run({"--help"}).out;
  EXPECT_NE(help.find("write edges as lines (now off, default on)"), std::string::npos) << help;
  EXPECT_NE(help.find("--[no-]double-sided         write both sides of faces (now on)\n"), std::string::npos);
  EXPECT_NE(help.find("overrides the stored option for this export only"), std::string::npos);
}

// Options that cannot be stored fail the command, naming the file and the
// reason, and a preferences file that does not parse is left as it was.
TEST_F(CliTest, OptionsSetSaysWhyItCannotStore) {
  std::ofstream(dir / "not-a-folder") << "";
  const Result r = Run({"options", "--set", "edges=off"}, {"TESSARY_CONFIG_HOME=" + (dir / "not-a-folder").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tessary: the options were not saved: cannot write " +
                       (dir / "not-a-folder/preferences.ini").string()),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;

  const fs::path prefs = dir / "prefs/preferences.ini";
  std::ofstream(prefs) << "not a preferences file\n";
  const Result corrupt = Run({"options", "--set", "edges=off"});
  EXPECT_EQ(corrupt.status, 1);
  EXPECT_NE(corrupt.err.find("the options were not saved: the preferences file " + prefs.string()),
            std::string::npos)
      << corrupt.err;
  EXPECT_EQ(ReadFile(prefs), "not a preferences file\n");
}

// Many models to one folder: each document is the one a single export with
// the same flags writes; a broken or missing model does not stop the others,
// and the summary names them in the order given.
TEST_F(CliTest, ExportOfManyModelsWritesEachAndNamesTheFailed) {
  MakeModel();
  tessary::ModelBuilder plain;
  plain.Root().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ASSERT_TRUE(plain.Save((dir / "plain.tsym").string()));
  std::ofstream(dir / "broken.tsym") << "{ \"units\": ";
  fs::create_directories(dir / "out");
  ASSERT_EQ(Run({"export", "--no-edges", "box.tsym", "single.wrl"}).status, 0);

  const Result r = Run({"export", "--no-edges", "-j", "2", "box.tsym", "broken.tsym", "missing.tsym", "plain.tsym",
                        "--output-dir", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Written: out/box.wrl\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Written: out/plain.wrl\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 4 models written, 2 failed: broken.tsym missing.tsym\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("tessary: cannot read the model: broken.tsym"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tessary: model file not found: missing.tsym"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "out/box.wrl"), ReadFile(dir / "single.wrl"));
  EXPECT_TRUE(fs::exists(dir / "out/Checker.png"));
  EXPECT_TRUE(fs::exists(dir / "out/plain.wrl"));
  EXPECT_FALSE(fs::exists(dir / "out/broken.wrl"));

  // All written: exit 0; quiet prints nothing.
  const Result quiet = Run({"export", "-q", "box.tsym", "plain.tsym", "--output-dir=out"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

// Two models whose documents would have one name are refused before any
// starts; two that write a texture of one name are told of.
TEST_F(CliTest, ExportOfManyModelsRefusesOneNameTwice) {
  MakeModel();
  fs::create_directories(dir / "other");
  fs::copy_file(dir / "box.tsym", dir / "other/box.tsym");
  fs::copy_file(dir / "box.tsym", dir / "box2.tsym");
  fs::create_directories(dir / "out");
  const Result same = Run({"export", "box.tsym", "other/box.tsym", "--output-dir", "out"});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("the models box.tsym and other/box.tsym would both be written to out/box.wrl"),
            std::string::npos)
      << same.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));

  const Result textures = Run({"export", "-j", "1", "box.tsym", "box2.tsym", "--output-dir", "out"});
  EXPECT_EQ(textures.status, 0) << textures.err;
  // The same image under the same name is shared; a texture never takes the
  // place of another one.
  EXPECT_EQ(textures.err, "");
  EXPECT_TRUE(fs::exists(dir / "out/Checker.png"));
  EXPECT_FALSE(fs::exists(dir / "out/Checker1.png"));
}

// A host query that fails during the export (made to fail by the stand-in's
// test hook) leaves the document written as far as it goes, with its
// textures and page, but the run ends with 4 and says what failed; so does
// a batch, which names such models apart from the written and the failed.
TEST_F(CliTest, FailedHostQueryEndsIncomplete) {
  MakeModel();
  const std::vector<std::string> failing{"TESSARY_TEST_FAIL_CALL=TSFaceGetOuterLoop"};
  const Result r = Run({"export", "--html", "box.tsym", "out.wrl"}, failing);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("tessary: out.wrl is written but incomplete: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("queries to the model failed, the first TSFaceGetOuterLoop; what they would have read is "
                       "missing\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("\n  First failed query: TSFaceGetOuterLoop\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Written: out.wrl\nTextures: ./Checker.png\nPage: out.html\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dir / "out.wrl").rfind("#VRML V2.0 utf8\n", 0), 0u);
  EXPECT_TRUE(fs::exists(dir / "Checker.png"));
  EXPECT_TRUE(fs::exists(dir / "out.html"));

  // One failure, told in the singular; quiet still tells it.
  const Result once = Run({"export", "-q", "box.tsym", "once.wrl"}, {"TESSARY_TEST_FAIL_CALL=TSEdgeGetStartVertex:1"});
  EXPECT_EQ(once.status, 4) << once.err;
  EXPECT_EQ(once.out, "");
  EXPECT_EQ(once.err,
            "tessary: once.wrl is written but incomplete: 1 query to the model failed (TSEdgeGetStartVertex); what it "
            "would have read is missing\n");

  // Only box.tsym has a textured face: its texture query fails, plain.tsym
  // is complete. Incomplete wins over done; a failure over both.
  tessary::ModelBuilder plain;
  plain.Root().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ASSERT_TRUE(plain.Save((dir / "plain.tsym").string()));
  fs::create_directories(dir / "out");
  const std::vector<std::string> textureFails{"TESSARY_TEST_FAIL_CALL=TSTextureWriterGetTextureIdForFace"};
  const Result batch = Run({"export", "-j", "2", "box.tsym", "plain.tsym", "--output-dir", "out"}, textureFails);
  EXPECT_EQ(batch.status, 4) << batch.err;
  EXPECT_NE(batch.out.find("Written: out/box.wrl\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("Written: out/plain.wrl\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("2 of 2 models written, 1 incomplete: box.tsym\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.err.find("tessary: out/box.wrl is written but incomplete: "), std::string::npos) << batch.err;
  EXPECT_EQ(batch.err.find("plain.wrl is written but incomplete"), std::string::npos) << batch.err;

  const Result mixed =
      Run({"export", "-q", "box.tsym", "plain.tsym", "missing.tsym", "--output-dir", "out"}, textureFails);
  EXPECT_EQ(mixed.status, 1) << mixed.err;
  EXPECT_NE(mixed.err.find("2 of 3 models written, 1 failed: missing.tsym, 1 incomplete: box.tsym\n"),
            std::string::npos)
      << mixed.err;
}

TEST_F(CliTest, ExportOfManyModelsCancelledByCtrlC) {
  MakeModel();
  fs::create_directories(dir / "out");
  const Result r = Run({"export", "box.tsym", "--output-dir", "out"}, {}, /*interrupted=*/true);
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.out.find("0 of 1 models written; cancelled (1 not written)"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// The output's name decides the format: VRML text, or the same text
// gzip-compressed; any other extension is refused. No file of the
// host's own is left beside the output.
TEST_F(CliTest, OutputNameDecidesTheFormat) {
  MakeModel();
  fs::create_directories(dir / "plain");
  ASSERT_EQ(Run({"export", "box.tsym", "plain/box.wrl"}).status, 0);
  const std::string plain = ReadFile(dir / "plain/box.wrl");
  const struct {
    std::string output;
    int status;
    bool gzip;
  } cases[] = {
      {"box.wrz", 0, true},    {"box.wrl.gz", 0, true}, {"BOX.WRZ", 0, true}, {"box.vrml", 0, false},
      {"box.x3d", 2, false},   {"box.X3DV", 2, false},  {"box.obj", 2, false}, {"box.ply", 2, false},
      {"box.txt", 2, false},   {"box.wrl.bak", 2, false}, {"box", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    const Result r = Run({"export", "box.tsym", "out/" + c.output});
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    if (c.status != 0) {
      EXPECT_NE(r.err.find("cannot write out/" + c.output + ": this exporter writes VRML 2.0, not ."),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("name the output .wrl or .vrml, or .wrz or .wrl.gz"), std::string::npos) << r.err;
      EXPECT_TRUE(left.empty());
      continue;
    }
    EXPECT_NE(r.out.find("Written: out/" + c.output + "\nTextures: out/Checker.png\n"), std::string::npos) << r.out;
    std::vector<std::string> expected{c.output, "Checker.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    const std::string written = ReadFile(out / c.output);
    if (!c.gzip) {
      EXPECT_EQ(written, plain);
      continue;
    }
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written.substr(0, 2), "\x1f\x8b");
    const std::string unzip = "gzip -dc < '" + (out / c.output).string() + "' > '" + (dir / "unzipped").string() + "'";
    ASSERT_EQ(std::system(unzip.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "unzipped"), plain);
#ifdef TSY_VRMLCHECK
    // A VRML reader takes the compressed document as it is.
    const std::string check = std::string(TSY_VRMLCHECK) + " '" + (out / c.output).string() + "' >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0);
#endif
  }
  // Cancelled: nothing written, nothing of the host's left behind.
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  EXPECT_EQ(Run({"export", "box.tsym", "out/box.wrz"}, {}, /*interrupted=*/true).status, 130);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(CliTest, FormatsListsWhatItReads) {
  const Result r = Run({"formats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Model formats tessary reads", 0), 0u) << r.out;
  for (const char* line : {"\n  tsym ", "\n  obj ", "\n  ply ", "\n  stl ", "gltf", "\n  dae "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(Run({"--list-formats"}).out, r.out);
}

// A texture the host has already warned of is named in its warnings as a
// whole file name, not as a part of another.
TEST(TextureUrlsTest, WarningsNameAFileOnlyAsAWhole) {
  const struct {
    const char* text;
    bool named;
  } cases[] = {
      {"the texture a.png was not written", true},
      {"cannot read /models/a.png: truncated", true},
      {"'a.png' does not decode", true},
      {"the texture data.png was not written", false},
      {"the texture a.png2 was not written", false},
      {"the texture my-a.png was not written", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesFile(c.text, "a.png"), c.named) << c.text;
}

// The urls of a document read in pieces of any size are those of the whole:
// fields cut by the end of a piece are read again with the next one.
TEST(TextureUrlsTest, PiecesOfAnySizeFindTheSameUrls) {
  const tsy_test::TempFolder folder("tsy-urls");
  const fs::path file = folder.path() / "urls.wrl";
  std::string text = "#VRML V2.0 utf8\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "Texture" + std::to_string(i) + (i % 3 == 0 ? ".png" : ".jpg");
    text += "Shape {\nappearance DEF TEX_curl" + std::to_string(i) + " Appearance {\n";
    text += i % 2 == 0 ? "texture ImageTexture {\nurl [\"" + name + "\"]\n}\n"
                       : "texture ImageTexture { url\t\"" + name + "\" }\n";
    text += "}\n}\n";
    expected.push_back(name);
    // A name met again counts once.
    if (i % 5 == 4) text += "Shape { appearance USE TEX_curl0 }\nurl [\"" + expected.front() + "\"]\n";
  }
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  for (const std::size_t piece : {std::size_t{64}, std::size_t{65}, std::size_t{97}, std::size_t{256},
                                  std::size_t{1000}, std::size_t{4} << 20}) {
    EXPECT_EQ(ReferencedTextures(file.string(), piece), expected) << "pieces of " << piece;
  }
  EXPECT_TRUE(ReferencedTextures((file.string() + ".missing"), 64).empty());
}

// Shapes are counted at line starts only, the same in pieces of any size,
// and no further than asked.
TEST(ShapeCountTest, PiecesOfAnySizeCountTheSameShapes) {
  const tsy_test::TempFolder folder("tsy-shapes");
  const fs::path file = folder.path() / "shapes.wrl";
  std::string text = "Shape {\n}\n";
  for (int i = 0; i < 30; ++i) {
    text += "Transform {\nchildren [\nShape {\ngeometry IndexedFaceSet {}\n}\n";
    text += "DEF S" + std::to_string(i) + " Shape {}\n  Shape {}\nUSE S0\n]\n}\n";
  }
  std::ofstream(file, std::ios::binary) << text;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                  std::size_t{64}, std::size_t{4} << 20}) {
    EXPECT_EQ(CountShapes(file.string(), 1000, piece), 31u) << "pieces of " << piece;
    EXPECT_EQ(CountShapes(file.string(), 12, piece), 12u) << "pieces of " << piece;
  }
  EXPECT_EQ(CountShapes(file.string() + ".missing", 1000), 0u);
}

// An export in the default form that writes more than 100,000 shapes ends
// with one line suggesting --compact; one side of the same faces (50,001
// shapes) or the compact form do not.
TEST_F(CliTest, ManyShapesSuggestTheCompactForm) {
  tessary::ModelBuilder b;
  for (int i = 0; i < 50001; ++i) {
    const double x = i % 250, y = i / 250;
    b.Root().AddFace({{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}});
  }
  ASSERT_TRUE(b.Save((dir / "many.tsym").string()));
  const std::string hint = "More than 100,000 shapes written: --compact";
  const Result both = Run({"export", "--no-dialog", "--no-edges", "many.tsym", "out.wrl"});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find("Written: out.wrl\n" + hint), std::string::npos) << both.out;
  EXPECT_EQ(both.out.find(hint), both.out.rfind(hint)) << "one line";
  const Result one = Run({"export", "--no-dialog", "--no-edges", "--no-double-sided", "many.tsym", "out.wrl"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.find(hint), std::string::npos) << one.out;
  std::ofstream(dir / "prefs/preferences.ini") << "[VRML Exporter]\nExportCompactGeometry=true\n";
  const Result compact = Run({"export", "--no-dialog", "--no-edges", "many.tsym", "out.wrl"});
  ASSERT_EQ(compact.status, 0) << compact.err;
  EXPECT_EQ(compact.out.find(hint), std::string::npos) << compact.out;
  // The flag of one export wins over the stored option.
  const Result flagged = Run({"export", "--no-dialog", "--no-edges", "--no-compact", "many.tsym", "out.wrl"});
  EXPECT_NE(flagged.out.find(hint), std::string::npos) << flagged.out;
}

TEST(ProgressLineTest, ShowsPercentItemsElapsedAndEstimate) {
  const std::optional<double> none;
  const struct {
    double percent;
    long long items, total;
    double elapsed;
    std::optional<double> left;
    const char* message;
    int width;
    const char* line;
  } cases[] = {
      {50, 5, 10, 10, 10, "", 200, "[##########..........]  50%  5/10 items  0:10 elapsed  ~0:10 left"},
      {0, 0, 0, 2, none, "Loading", 200, "[....................]   0%  0:02 elapsed  Loading"},
      {100, 12, 10, 3725, 0, "", 200, "[####################] 100%  10/10 items  1:02:05 elapsed  ~0:00 left"},
      {250, 0, 0, 1, none, "", 200, "[####################] 100%  0:01 elapsed"},
      {NAN, 0, 0, 1, none, "", 200, "[....................]   0%  0:01 elapsed"},
      // 80 columns: all but the message's tail.
      {25, 1, 4, 30, 90, "Writing textures beside the document", 80,
       "[#####...............]  25%  1/4 items  0:30 elapsed  ~1:30 left  Writing text\u2026"},
      // 40 columns: the items and the words go, the bar shrinks, the times stay whole.
      {25, 1, 4, 30, 90, "Writing", 40, "[###...........]  25%  0:30  ~1:30 left"},
      {25, 1, 4, 3725, 10459, "", 40, "[##......]  25%  1:02:05  ~2:54:19 left"},
      {25, 1, 4, 30, none, "", 40, "[####..............]  25%  0:30 elapsed"},
      // Narrower still: no bar, then the line's end cut.
      {25, 1, 4, 30, 90, "", 24, "25%  0:30  ~1:30 left"},
      {25, 1, 4, 30, 90, "", 12, "25%  0:30 \u2026"},
  };
  for (const auto& c : cases) {
    const std::string line =
        CommandLineProgress::FormatLine(c.percent, c.items, c.total, c.elapsed, c.left, c.message, c.width);
    EXPECT_EQ(line, c.line) << c.width;
  }
}

TEST(ProgressLineTest, LoadLineTellsTheStageAndKeepsTheTime) {
  const struct {
    TSStandInLoadStage stage;
    const char* name;
    std::uint64_t done, total;
    int width;
    const char* line;
  } cases[] = {
      {TS_STANDIN_LOAD_READING, "big.tsym", 72u << 20, 160u << 20, 80, "Reading big.tsym: 72/160 MB  0:03"},
      {TS_STANDIN_LOAD_READING, "small.tsym", 1536, 5u << 20, 80, "Reading small.tsym: 0.0/5.0 MB  0:03"},
      {TS_STANDIN_LOAD_READING, "tiny.tsym", 300, 600, 80, "Reading tiny.tsym: 0.3/0.6 KB  0:03"},
      {TS_STANDIN_LOAD_PARSING, "big.tsym", 160u << 20, 160u << 20, 80, "Reading big.tsym: parsing 160 MB  0:03"},
      {TS_STANDIN_LOAD_BUILDING, "big.tsym", 420000, 0, 80, "Reading big.tsym: 420000 faces built  0:03"},
      {TS_STANDIN_LOAD_IMPORTING, "house.obj", 0, 0, 80, "Reading house.obj\u2026  0:03"},
      // The name gives way to the numbers and the time.
      {TS_STANDIN_LOAD_READING, "a-model-with-a-rather-long-name.tsym", 72u << 20, 160u << 20, 40,
       "Reading a-model-with-\u2026: 72/160 MB  0:03"},
      {TS_STANDIN_LOAD_READING, "a-model-with-a-rather-long-name.tsym", 72u << 20, 160u << 20, 20,
       "72/160 MB  0:03"},
      {TS_STANDIN_LOAD_IMPORTING, "house.obj", 0, 0, 5, "0:03"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandLineProgress::FormatLoadLine(c.stage, c.name, c.done, c.total, 3, c.width), c.line)
        << c.width;
}

// Sequences of (seconds, fraction done) and the estimate after the last.
// The pace is measured over the last one to two seconds.
TEST(TimeLeftTest, ShownOnlyOnceSteady) {
  using Samples = std::vector<std::pair<double, double>>;
  const std::optional<double> none;
  const struct {
    const char* what;
    Samples samples;
    std::optional<double> left;
  } cases[] = {
      {"an even pace", {{0.5, 0.05}, {1, 0.1}, {1.5, 0.15}, {2, 0.2}, {2.5, 0.25}, {3, 0.3}}, 7},
      {"too early", {{0.5, 0.2}, {1, 0.4}, {1.5, 0.6}}, none},
      {"no progress", {{1, 0}, {5, 0}, {9, 0}}, none},
      // The walk begins after a slow start: its first pace promises hours.
      {"a slow start", {{2, 0.0002}, {2.5, 0.05}, {3, 0.1}}, none},
      {"a slow start, then an even pace",
       {{2, 0.0002}, {2.5, 0.05}, {3, 0.1}, {4, 0.2}, {5, 0.3}, {6, 0.4}, {6.5, 0.45}}, 5.5},
      {"a pace that keeps changing", {{1, 0.01}, {2, 0.05}, {3, 0.2}, {4, 0.5}}, none},
      {"done", {{1, 0.25}, {2, 0.5}, {3, 0.75}, {4, 1}}, 0},
      // A stall takes it away until the pace has held again.
      {"a stall", {{1, 0.1}, {2, 0.2}, {3, 0.3}, {5, 0.31}}, none},
      {"a stall, then the pace again", {{1, 0.1}, {2, 0.2}, {3, 0.3}, {5, 0.31}, {6, 0.41}, {7, 0.51}, {8, 0.61}},
       3.9},
  };
  for (const auto& c : cases) {
    TimeLeftEstimate estimate;
    for (const auto& [seconds, fraction] : c.samples) estimate.Add(seconds, fraction);
    ASSERT_EQ(estimate.SecondsLeft().has_value(), c.left.has_value()) << c.what;
    if (c.left) {
      EXPECT_NEAR(*estimate.SecondsLeft(), *c.left, 1e-9) << c.what;
    }
  }
}

// The progress line in the language of the catalogs in use, cut to the
// width between characters, never inside one.
TEST(ProgressLineTest, SpeaksTheLanguageInUse) {
  const std::string saved = std::setlocale(LC_MESSAGES, nullptr);
  const char* language = std::getenv("LANGUAGE");
  const std::optional<std::string> savedLanguage =
      language != nullptr ? std::optional<std::string>(language) : std::nullopt;
  ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
  ::bindtextdomain("tessary", TSY_BINARY_DIR "/share/locale");
  ::bind_textdomain_codeset("tessary", "UTF-8");
  const struct {
    const char* language;
    int width;
    const char* line;
  } cases[] = {
      {"de", 200, "[##########..........]  50%  5/10 Elemente  0:10 vergangen  ~0:10 \u00FCbrig"},
      {"fr", 200, "[##########..........]  50%  5/10 \u00E9l\u00E9ments  0:10 \u00E9coul\u00E9  ~0:10 restant"},
      // Narrow: the item count goes first, then the word of the elapsed
      // time; the bar takes what is left.
      {"de", 36, "[####.....]  50%  0:10  ~0:10 \u00FCbrig"},
      {"de", 40, "[######.......]  50%  0:10  ~0:10 \u00FCbrig"},
      {"fr", 36, "[###....]  50%  0:10  ~0:10 restant"},
      {"fr", 40, "[#####......]  50%  0:10  ~0:10 restant"},
  };
  const auto speak = [](const char* language) {
    ::setenv("LANGUAGE", language, 1);
    // A change of locale makes the catalogs read LANGUAGE again.
    std::setlocale(LC_MESSAGES, "C");
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  };
  for (const auto& c : cases) {
    speak(c.language);
    EXPECT_EQ(CommandLineProgress::FormatLine(50, 5, 10, 10, 10.0, "", c.width), c.line);
  }
  // The load's line, its units included.
  const struct {
    const char* language;
    TSStandInLoadStage stage;
    const char* line;
  } loads[] = {
      {"de", TS_STANDIN_LOAD_READING, "Lese big.tsym: 72/160 MB  0:03"},
      {"fr", TS_STANDIN_LOAD_READING, "Lecture de big.tsym\u00A0: 72/160 Mio  0:03"},
      {"fr", TS_STANDIN_LOAD_PARSING, "Lecture de big.tsym\u00A0: analyse de 160 Mio  0:03"},
      {"de", TS_STANDIN_LOAD_IMPORTING, "Lese big.tsym\u2026  0:03"},
  };
  for (const auto& c : loads) {
    speak(c.language);
    EXPECT_EQ(CommandLineProgress::FormatLoadLine(c.stage, "big.tsym", 72u << 20, 160u << 20, 3, 80), c.line);
  }
  if (savedLanguage) ::setenv("LANGUAGE", savedLanguage->c_str(), 1);
  else ::unsetenv("LANGUAGE");
  std::setlocale(LC_MESSAGES, saved.c_str());
}

// The bundled example, as the README's first command exports it.
TEST_F(CliTest, BundledExampleMatchesItsGolden) {
  const fs::path model = fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym";
  const fs::path golden = fs::path(TSY_SOURCE_DIR) / "tests/cli/golden/house.txt";
  if (!fs::exists(model) || !fs::exists(golden)) GTEST_SKIP() << "no bundled example yet";
  fs::create_directories(dir / "out");
  const Result r = Run({"export", "--no-dialog", model.string(), "out/house.wrl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadFile(golden));
#ifdef TSY_VRMLCHECK
  // An independent VRML reader accepts the document.
  const std::string check = std::string(TSY_VRMLCHECK) + " " + (dir / "out/house.wrl").string() +
                            " >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0);
#endif
}

// --compact writes the compact document of the same scene, which the
// independent reader takes; --no-compact after it turns it off again.
TEST_F(CliTest, CompactFlagWritesTheCompactDocument) {
  const fs::path model = fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym";
  if (!fs::exists(model)) GTEST_SKIP() << "no bundled example yet";
  fs::create_directories(dir / "out");
  const Result compact = Run({"export", "--no-dialog", "--compact", model.string(), "out/compact.wrl"});
  ASSERT_EQ(compact.status, 0) << compact.err;
  const Result plain =
      Run({"export", "--no-dialog", "--compact", "--no-compact", model.string(), "out/plain.wrl"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string compactText = ReadFile(dir / "out/compact.wrl");
  const std::string plainText = ReadFile(dir / "out/plain.wrl");
  EXPECT_NE(compactText.find("coord USE "), std::string::npos);
  EXPECT_NE(compactText.find("emissiveColor"), std::string::npos);
  EXPECT_EQ(plainText.find("coord USE "), std::string::npos);
  EXPECT_LT(compactText.size() * 2, plainText.size());
#ifdef TSY_VRMLCHECK
  const std::string check = std::string(TSY_VRMLCHECK) + " " + (dir / "out/compact.wrl").string() +
                            " >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0);
#endif
}

#ifdef TSY_VRMLCHECK
// What Coin reads from a document: the area of its faces (each side counted),
// their bounding box and the length of its lines.
std::vector<double> Measures(const fs::path& document) {
  const std::string command = std::string(TSY_VRMLCHECK) + " --measure '" + document.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string line;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) line += chunk;
  if (::pclose(pipe) != 0) return {};
  std::vector<double> values;
  const std::size_t area = line.find(" area=");
  if (area == std::string::npos) return {};
  std::istringstream in(line.substr(area));
  for (std::string field; std::getline(in, field, '=');) {
    double value = 0;
    while (in >> value) {
      values.push_back(value);
      if (in.peek() != ',') break;
      in.get();
    }
    in.clear();
  }
  return values;
}

// A 2 x 1 x 0.5 mm part modelled in metres keeps its thickness, as Coin
// reads it back, in the compact form and at a chosen precision in either
// form. The default form's thousandths make it 1 mm thick, and the run says
// so, naming what keeps it; a chosen precision is the user's word. The
// example house is large enough for thousandths: no word.
TEST_F(CliTest, SmallModelsKeepTheirSize) {
  fs::create_directories(dir / "out");
  {
    std::ofstream obj(dir / "part.obj");
    obj << "v 0 0 0\nv 0.002 0 0\nv 0.002 0.001 0\nv 0 0.001 0\n"
           "v 0 0 0.0005\nv 0.002 0 0.0005\nv 0.002 0.001 0.0005\nv 0 0.001 0.0005\n"
           "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
  }
  const struct {
    std::vector<std::string> flags;
    double thickness;
    bool warned;
  } cases[] = {
      {{}, 0.001, true},
      {{"--compact"}, 0.0005, false},
      {{"--precision", "9"}, 0.0005, false},
      {{"--precision=3"}, 0.001, false},
      {{"--compact", "--precision=17"}, 0.0005, false},
  };
  const std::string warning =
      "coordinates are rounded to 0.001, coarse for a model 0.0023 units across; --precision 9 or --compact keeps "
      "them";
  for (const auto& c : cases) {
    std::vector<std::string> args{"export", "--no-dialog"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"part.obj", "out/part.wrl"});
    const std::string what = c.flags.empty() ? "default" : c.flags[0] + (c.flags.size() > 1 ? " " + c.flags[1] : "");
    const Result r = Run(args, {"LANG=C"});
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << what << ": " << r.err;
    const std::vector<double> measured = Measures(dir / "out/part.wrl");
    ASSERT_EQ(measured.size(), 8u) << what;
    EXPECT_NEAR(measured[6] - measured[3], c.thickness, 1e-9) << what;  // z1 - z0
    EXPECT_NEAR(measured[4] - measured[1], 0.002, 1e-9) << what;        // x1 - x0
  }
  const Result house = Run({"export", "--no-dialog", (fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym").string(),
                            "out/house.wrl"});
  ASSERT_EQ(house.status, 0) << house.err;
  EXPECT_EQ(house.err.find("--precision"), std::string::npos) << house.err;
}

// The compact and default documents of the bundled example and of an
// imported scan show the same surface and lines to an independent reader:
// the same area, each side counted, the same bounding box and line length.
TEST_F(CliTest, CompactAndDefaultShowTheSameScene) {
  const fs::path models[] = {fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym",
                             fs::path(TSY_SOURCE_DIR) / "tests/importer/data/bunny.ply"};
  const std::vector<std::string> sides[] = {{}, {"--no-double-sided"}, {"--vrml-orientation"}};
  fs::create_directories(dir / "out");
  for (const fs::path& model : models) {
    ASSERT_TRUE(fs::exists(model)) << model;
    for (const auto& flags : sides) {
      std::vector<std::vector<double>> measured;
      // At one precision both forms write the same points.
      for (const char* form : {"--no-compact", "--compact"}) {
        std::vector<std::string> args{"export", "--no-dialog", "--precision=7", form};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {model.string(), "out/" + std::string(form + 2) + ".wrl"});
        const Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        measured.push_back(Measures(dir / "out" / (std::string(form + 2) + ".wrl")));
      }
      const std::string what = model.filename().string() + (flags.empty() ? "" : " " + flags[0]);
      ASSERT_EQ(measured[0].size(), 8u) << what;
      ASSERT_EQ(measured[1].size(), 8u) << what;
      EXPECT_GT(measured[0][0], 0) << what;
      for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(measured[1][i], measured[0][i], 1e-6 * (1 + std::fabs(measured[0][i])))
            << what << ", value " << i << " (area, box, line length)";
      }
    }
  }
}
#endif

}  // namespace
