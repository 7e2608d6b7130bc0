// The web page beside an export (--html): the document and its textures in
// the page's first script, read back and compared with the files, and what
// the host says and leaves where no page can be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "HtmlPage.h"
#include "ModelBuilder.h"
#include "TessaryProcess.h"
#include "TextureImage.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using tsytest::ReadFile;
using tsytest::Result;

// The viewer script the tests install beside their copy of the program.
constexpr std::string_view kStandInScript = "document.body.dataset.state = \"drawn\";\n";

// A JavaScript string literal's content from `text[at]` to its closing
// quote, decoded; `at` ends past the quote. Only the escapes a page uses.
std::string DecodeString(const std::string& text, std::size_t& at) {
  std::string out;
  const auto utf8 = [&out](unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 63));
    } else {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | ((code >> 6) & 63));
      out += static_cast<char>(0x80 | (code & 63));
    }
  };
  for (; at < text.size() && text[at] != '"'; ++at) {
    const char c = text[at];
    if (c == '\n' || c == '\r' || c == '<') return out + "<unescaped>";
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = text[++at];
    if (e == 'u') {
      utf8(static_cast<unsigned>(std::stoul(text.substr(at + 1, 4), nullptr, 16)));
      at += 4;
    } else {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
  }
  ++at;
  return out;
}

std::string DecodeBase64(std::string_view text) {
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(kDigits.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// What the page's first script holds: the document, and each texture's url
// with its data URL split into type and decoded bytes.
struct PageContent {
  bool parsed = false;
  std::string document;
  struct Texture {
    std::string url, type, bytes;
  };
  std::vector<Texture> textures;
};

PageContent ReadPage(const std::string& html) {
  PageContent page;
  const std::string start = "<script>\nwindow.tsyDocument = \"";
  std::size_t at = html.find(start);
  if (at == std::string::npos) return page;
  at += start.size();
  page.document = DecodeString(html, at);
  const std::string textures = ";\nwindow.tsyTextures = {";
  if (html.compare(at, textures.size(), textures) != 0) return page;
  at += textures.size();
  while (html[at] == '"') {
    ++at;
    PageContent::Texture texture;
    texture.url = DecodeString(html, at);
    if (html.compare(at, 3, ": \"") != 0) return page;
    at += 3;
    const std::string data = DecodeString(html, at);
    const std::size_t comma = data.find(";base64,");
    if (data.rfind("data:", 0) != 0 || comma == std::string::npos) return page;
    texture.type = data.substr(5, comma - 5);
    texture.bytes = DecodeBase64(std::string_view(data).substr(comma + 8));
    page.textures.push_back(texture);
    if (html.compare(at, 2, ", ") == 0) at += 2;
  }
  page.parsed = html.compare(at, 14, "};\n</script>\n<") == 0;
  return page;
}

// A 2 x 2 image of four colours.
tessary::image::Pixels FourColours() {
  return {2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}};
}

void WriteImageFile(const fs::path& path, tessary::image::ImageFormat format) {
  ASSERT_TRUE(tessary::image::WriteImage(FourColours(), format, path.string())) << path;
}

// A 1 x 1 GIF.
const char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01"
    "\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

// The files in `folder`, by name.
std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HtmlPageTest : public ::testing::Test {
protected:
  // A copy of the program of its own, with the build's libraries and
  // translations and a stand-in viewer script beside it.
  void SetUp() override {
    fs::create_directories(dir / "prefs");
    fs::create_directories(dir / "app/bin");
    fs::create_directories(dir / "app/share/tessary");
    std::error_code linked;
    fs::create_hard_link(TSY_BINARY_DIR "/bin/tessary", program, linked);
    if (linked) fs::copy_file(TSY_BINARY_DIR "/bin/tessary", program);
    fs::create_directory_symlink(TSY_BINARY_DIR "/lib", dir / "app/lib");
    fs::create_directory_symlink(TSY_BINARY_DIR "/share/locale", dir / "app/share/locale");
    std::ofstream(script, std::ios::binary) << kStandInScript;
    fs::create_directories(dir / "out");
  }

  Result Run(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    tsytest::SpawnOptions o;
    o.fileSizeLimit = fileSizeLimit;
    o.fallbacks = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + dir.string(),
                   "TESSARY_CONFIG_HOME=" + (dir / "prefs").string()};
    o.dir = dir;
    o.out = out;
    o.err = err;
    o.program = program;
    Result r = tsytest::WaitTessary(tsytest::SpawnTessary(args, o), out, err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // A box under a textured roof, seen from viewpoints whose names hold what
  // a page must escape.
  void MakeModel(const std::string& name = "box.tsym") {
    WriteImageFile(dir / "checker.png", tessary::image::ImageFormat::Png);
    tessary::ModelBuilder b;
    b.AddMaterial("Red", {255, 0, 0, 255});
    b.AddTexturedMaterial("Checker", "checker.png", 10, 10);
    b.Root().AddGroup("Box").entities.AddBox({0, 0, 0}, {1, 1, 1}).front = "Red";
    b.Root().AddFace({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}).front = "Checker";
    tessary::Camera camera;
    camera.eye = {3, -4, 2};
    camera.target = {0.5, 0.5, 0.5};
    b.AddScene("Street </script><!-- \"quoted\" back\\slash", camera);
    b.AddScene("\xc3\x89t\xc3\xa9 \xe4\xb8\xad \xe2\x80\xa8 \xe2\x80\xa9 \x01 end", camera);
    ASSERT_TRUE(b.Save((dir / name).string()));
  }

  const tsy_test::TempFolder folder{"tsy-page"};
  const fs::path dir = folder.path();
  const fs::path program = dir / "app/bin/tessary";
  const fs::path script = dir / "app/share/tessary/tsyview.js";
};

// The escapes that keep a document inside its script element and its string.
TEST(HtmlPageText, ScriptStringsEscapeWhatEndsThem) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"Shape { }", "Shape { }"},
      {"\"a\\b\"", "\\\"a\\\\b\\\""},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\\u007f"},
      {"</script><!--</SCRIPT", "\\u003c/script>\\u003c!--\\u003c/SCRIPT"},
      {"\xc3\xa9 \xe4\xb8\xad \xe2\x82\xac", "\xc3\xa9 \xe4\xb8\xad \xe2\x82\xac"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\\u2028|\\u2029"},
      {"\xe2\x80", "\xe2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    std::string out = "[";
    EXPECT_EQ(AppendScriptString(c.text, &out), c.escaped.size());
    EXPECT_EQ(out, "[" + c.escaped);
    EXPECT_EQ(AppendScriptString(c.text, nullptr), c.escaped.size());
  }
}

TEST(HtmlPageText, Base64OfTheStandardExamples) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, encoded] : cases) {
    std::string out = "=";
    AppendBase64(bytes, out);
    EXPECT_EQ(out, "=" + encoded);
    EXPECT_EQ(Base64Size(bytes.size()), encoded.size());
  }
}

TEST(HtmlPageText, PageNamesFollowTheOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {"out/box.wrl", "out/box.html"},   {"box.wrz", "box.html"},     {"a.b/box.wrl.gz", "a.b/box.html"},
      {"BOX.WRL.GZ", "BOX.html"},        {"box.vrml", "box.html"},    {"box", "box.html"},
      {"a.b/box", "a.b/box.html"},       {"/x/.wrl", "/x/.wrl.html"}, {"house.v2.wrl", "house.v2.html"},
  };
  for (const auto& [output, page] : cases) EXPECT_EQ(PagePathFor(output), page) << output;
}

// A page written straight from files: a document with the characters that
// need escapes at every offset, and a texture of each kind. PNG, JPEG and
// GIF go in as they are, BMP and TIFF as PNG of the same pixels, and what
// is not an image or not there is left out with a warning. Read in pieces of
// any size the page is the same, and as large as worked out beforehand.
TEST(HtmlPageFiles, DocumentAndTexturesInPiecesOfAnySize) {
  const tsy_test::TempFolder folder("tsy-pagefiles");
  const fs::path dir = folder.path();
  std::string document = "#VRML V2.0 utf8\n";
  for (int i = 0; i < 40; ++i)
    document += std::string(i % 7, 'x') + "\xe2\x80\xa8<\"\\\xe2\x80\xa9\xc3\xa9\t\r\n" + std::string(i % 5, 'y');
  std::ofstream(dir / "doc.wrl", std::ios::binary) << document;
  std::ofstream(dir / "script.js", std::ios::binary) << kStandInScript;
  using tessary::image::ImageFormat;
  WriteImageFile(dir / "a.png", ImageFormat::Png);
  WriteImageFile(dir / "b.jpg", ImageFormat::Jpeg);
  WriteImageFile(dir / "c.bmp", ImageFormat::Bmp);
  WriteImageFile(dir / "d.tif", ImageFormat::Tiff);
  std::ofstream(dir / "e.gif", std::ios::binary).write(kGif, sizeof kGif - 1);
  std::ofstream(dir / "bad.png") << "not an image";
  // Only files in the document's folder go in: not by an absolute path, a
  // ".." step or a link, though each leads to a good image.
  fs::create_symlink(dir / "a.png", dir / "link.png");
  const std::vector<std::string> outside = {(dir / "a.png").string(), "sub/../a.png", "link.png"};
  const struct {
    std::string url, type;
    bool sameBytes;  // else the same pixels
  } textures[] = {
      {"a.png", "image/png", true}, {"b.jpg", "image/jpeg", true}, {"c.bmp", "image/png", false},
      {"d.tif", "image/png", false}, {"e.gif", "image/gif", true},
  };
  PageRequest request;
  request.document = (dir / "doc.wrl").string();
  request.title = "doc <&> \"wrl\".wrl";
  request.folder = dir.string();
  request.script = (dir / "script.js").string();
  for (const auto& t : textures) request.urls.push_back(t.url);
  request.urls.insert(request.urls.begin() + 2, {"bad.png", "missing.png"});
  request.urls.insert(request.urls.end(), outside.begin(), outside.end());

  const PageOutcome whole = WriteHtmlPage(request, (dir / "whole.html").string());
  ASSERT_TRUE(whole.written) << whole.problem;
  ASSERT_EQ(whole.warnings.size(), 2 + outside.size());
  for (std::size_t i = 0; i < outside.size(); ++i)
    EXPECT_NE(whole.warnings[2 + i].find(outside[i]), std::string::npos) << whole.warnings[2 + i];
  EXPECT_NE(whole.warnings[0].find("the texture " + (dir / "bad.png").string() + " is left out of the page: "),
            std::string::npos) << whole.warnings[0];
  EXPECT_NE(whole.warnings[1].find((dir / "missing.png").string()), std::string::npos) << whole.warnings[1];
  const std::string html = ReadFile(dir / "whole.html");
  EXPECT_EQ(whole.size, html.size());
  EXPECT_NE(html.find("<title>doc &lt;&amp;&gt; &quot;wrl&quot;.wrl</title>"), std::string::npos);
  EXPECT_NE(html.find("<script>\n" + std::string(kStandInScript) + "</script>\n</body></html>\n"), std::string::npos);
  const PageContent page = ReadPage(html);
  ASSERT_TRUE(page.parsed);
  EXPECT_EQ(page.document, document);
  ASSERT_EQ(page.textures.size(), std::size(textures));
  for (std::size_t i = 0; i < page.textures.size(); ++i) {
    SCOPED_TRACE(textures[i].url);
    EXPECT_EQ(page.textures[i].url, textures[i].url);
    EXPECT_EQ(page.textures[i].type, textures[i].type);
    if (textures[i].sameBytes) {
      EXPECT_EQ(page.textures[i].bytes, ReadFile(dir / textures[i].url));
      continue;
    }
    std::ofstream(dir / "decoded.png", std::ios::binary) << page.textures[i].bytes;
    tessary::image::Pixels fromPage, fromFile;
    std::string warning;
    ASSERT_TRUE(tessary::image::ReadImage((dir / "decoded.png").string(), fromPage, warning)) << warning;
    EXPECT_EQ(tessary::image::FormatFromPath("x.png"),
              tessary::image::FormatFromBytes({reinterpret_cast<const std::uint8_t*>(page.textures[i].bytes.data()),
                                               page.textures[i].bytes.size()}));
    ASSERT_TRUE(tessary::image::ReadImage((dir / textures[i].url).string(), fromFile, warning)) << warning;
    EXPECT_EQ(fromPage.rgba, fromFile.rgba);
  }

  for (const std::size_t piece : {1, 2, 3, 4, 5, 7, 64}) {
    SCOPED_TRACE(piece);
    request.piece = piece;
    const PageOutcome outcome = WriteHtmlPage(request, (dir / "piece.html").string());
    EXPECT_TRUE(outcome.written) << outcome.problem;
    EXPECT_EQ(outcome.size, whole.size);
    EXPECT_EQ(ReadFile(dir / "piece.html"), html);
  }
}

// Over the limit by a byte, no page and no file of it; at the limit, the
// page. A link at the page's path is replaced, never written through.
TEST(HtmlPageFiles, TheLimitIsKeptToTheByte) {
  const tsy_test::TempFolder folder("tsy-pagelimit");
  const fs::path dir = folder.path();
  std::ofstream(dir / "doc.wrl", std::ios::binary) << "#VRML V2.0 utf8\nShape {}\n";
  std::ofstream(dir / "script.js", std::ios::binary) << kStandInScript;
  std::ofstream(dir / "victim.txt") << "kept";
  fs::create_symlink("victim.txt", dir / "doc.html");
  PageRequest request;
  request.document = (dir / "doc.wrl").string();
  request.title = "doc.wrl";
  request.folder = dir.string();
  request.script = (dir / "script.js").string();
  const std::string page = (dir / "doc.html").string();
  const std::uint64_t size = WriteHtmlPage(request, (dir / "sized.html").string()).size;
  ASSERT_EQ(size, fs::file_size(dir / "sized.html"));
  fs::remove(dir / "sized.html");
  request.limit = size - 1;
  const PageOutcome over = WriteHtmlPage(request, page);
  EXPECT_FALSE(over.written);
  EXPECT_EQ(over.size, size);
  EXPECT_NE(over.problem.find("no page " + page + " was written: it would take "),
            std::string::npos) << over.problem;
  EXPECT_TRUE(fs::is_symlink(dir / "doc.html"));
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"doc.html", "doc.wrl", "script.js", "victim.txt"}));
  request.limit = size;
  EXPECT_TRUE(WriteHtmlPage(request, page).written);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "doc.html")));
  EXPECT_EQ(fs::file_size(dir / "doc.html"), size);
  EXPECT_EQ(ReadFile(dir / "victim.txt"), "kept");
}

// The page of a small model with a texture and viewpoint names that need
// escapes: as the golden, its document the one written beside it byte for
// byte, its texture the image written beside it.
TEST_F(HtmlPageTest, PageOfASmallModelMatchesItsGolden) {
  MakeModel();
  const Result r = Run({"export", "--html", "box.tsym", "out/box.wrl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Written: out/box.wrl\nTextures: out/Checker.png\nPage: out/box.html\n"), std::string::npos)
      << r.out;
  const std::string html = ReadFile(dir / "out/box.html");
  const fs::path golden = fs::path(TSY_SOURCE_DIR) / "tests/cli/golden/box.html";
  if (std::getenv("TSY_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << html;
  EXPECT_EQ(html, ReadFile(golden));
  const PageContent page = ReadPage(html);
  ASSERT_TRUE(page.parsed) << html;
  EXPECT_EQ(page.document, ReadFile(dir / "out/box.wrl"));
  EXPECT_NE(page.document.find("</script><!-- \\\"quoted\\\" back\\\\slash"), std::string::npos);
  ASSERT_EQ(page.textures.size(), 1u);
  EXPECT_EQ(page.textures[0].url, "Checker.png");
  EXPECT_EQ(page.textures[0].type, "image/png");
  EXPECT_EQ(page.textures[0].bytes, ReadFile(dir / "out/Checker.png"));
  if (::access("/usr/bin/node", X_OK) != 0) return;
  // A JavaScript engine reads the first script as the page's does: up to
  // the first "</script>".
  const std::string read =
      "const fs = require('fs'); const html = fs.readFileSync(process.argv[1], 'latin1');"
      "const window = {}; eval(Buffer.from(html.slice(html.indexOf('<script>') + 8, html.indexOf('</script>')),"
      "'latin1').toString('utf8'));"
      "fs.writeFileSync(process.argv[2], window.tsyDocument);"
      "fs.writeFileSync(process.argv[3], Buffer.from(window.tsyTextures['Checker.png'].split(',')[1], 'base64'));";
  const std::string command = "/usr/bin/node -e \"" + read + "\" '" + (dir / "out/box.html").string() + "' '" +
                              (dir / "node.wrl").string() + "' '" + (dir / "node.png").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(ReadFile(dir / "node.wrl"), ReadFile(dir / "out/box.wrl"));
  EXPECT_EQ(ReadFile(dir / "node.png"), ReadFile(dir / "out/Checker.png"));
}

// Each name of the output has its page beside it, holding the plain text
// of the document; nothing else is left in the folder.
TEST_F(HtmlPageTest, EachOutputNameGetsItsPage) {
  MakeModel();
  ASSERT_EQ(Run({"export", "box.tsym", "plain.wrl"}).status, 0);
  const std::string plain = ReadFile(dir / "plain.wrl");
  const struct {
    std::string output, page;
    bool gzip;
  } cases[] = {
      {"box.wrl", "box.html", false},   {"box.wrz", "box.html", true}, {"House.wrl.gz", "House.html", true},
      {"box.v2.vrml", "box.v2.html", false}, {"box", "box.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const Result r = Run({"export", "--html", "box.tsym", "out/" + c.output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nPage: out/" + c.page + "\n"), std::string::npos) << r.out;
    std::vector<std::string> expected{c.output, c.page, "Checker.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(dir / "out"), expected);
    const std::string html = ReadFile(dir / "out" / c.page);
    EXPECT_NE(html.find("<title>" + c.output + "</title>"), std::string::npos);
    EXPECT_EQ(ReadPage(html).document, plain);
    EXPECT_EQ(ReadFile(dir / "out" / c.output).substr(0, 2) == "\x1f\x8b", c.gzip);
  }
}

// Where no page can be written, the host says why, exits with 1, and leaves
// the files at the page's path as they were; the document is written when
// the page is what failed (a full disk: files of 64 KiB at most, the page
// larger). A link at the page's path to another file is replaced by the
// page, as a link at the document's path is.
TEST_F(HtmlPageTest, NoPageWhereNoneCanBeWritten) {
  MakeModel();
  std::ofstream(dir / "broken.tsym") << "{ \"units\": ";
  std::ofstream(dir / "victim.txt") << "kept";
  const std::string scriptPath = fs::canonical(script).string();
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string model;
    int status;
    std::string message;
    std::vector<std::string> left;  // in out/ afterwards
    rlim_t fileSizeLimit = RLIM_INFINITY;
  } cases[] = {
      {"no viewer script", [&] { fs::remove(script); }, "box.tsym", 3,
       "tessary: no page out/box.html was written: the viewer script is not installed: " + scriptPath + "\n",
       {"Checker.png", "box.wrl"}},
      {"a script that would end its element", [&] { std::ofstream(script) << "let a = '</SCRIPT>';\n"; }, "box.tsym",
       3, "the viewer script " + scriptPath + " holds \"</script\"", {"Checker.png", "box.wrl"}},
      {"a full disk", [&] { std::ofstream(script) << "/*" << std::string(100000, '.') << "*/\n"; }, "box.tsym", 3,
       "tessary: cannot write the page out/box.html: File too large; no page was written\n",
       {"Checker.png", "box.wrl"}, 65536},
      {"a failed export", [] {}, "broken.tsym", 1, "tessary: no page out/broken.html was written: the export failed\n",
       {}},
      {"a folder at the page's path", [&] { fs::create_directories(dir / "out/box.html"); }, "box.tsym", 1,
       "tessary: the page path is a folder: out/box.html\n", {"box.html"}},
      {"the model at the page's path", [&] { fs::create_symlink("../box.tsym", dir / "out/box.html"); }, "box.tsym",
       1, "tessary: the page path is the model file itself: out/box.html\n", {"box.html"}},
      {"a link to another file", [&] { fs::create_symlink("../victim.txt", dir / "out/box.html"); }, "box.tsym", 0,
       "", {"Checker.png", "box.html", "box.wrl"}},
  };
  const std::string model = ReadFile(dir / "box.tsym");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    std::ofstream(script, std::ios::binary) << kStandInScript;
    const fs::file_type before = (c.setup(), fs::symlink_status(dir / "out/box.html").type());
    const std::string output = "out/" + fs::path(c.model).stem().string() + ".wrl";
    const Result r = Run({"export", "--html", c.model, output}, c.fileSizeLimit);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Files(dir / "out"), c.left);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(ReadPage(ReadFile(dir / "out/box.html")).parsed);
      EXPECT_EQ(ReadFile(dir / "victim.txt"), "kept");
      continue;
    }
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(fs::symlink_status(dir / "out/box.html").type(), before);
    EXPECT_EQ(r.out.find("Page:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Written:") != std::string::npos, fs::exists(dir / output)) << r.out;
  }
  EXPECT_EQ(ReadFile(dir / "box.tsym"), model);
}

// Many models, each with its page beside its document.
TEST_F(HtmlPageTest, ManyModelsEachGetTheirPage) {
  MakeModel("box.tsym");
  MakeModel("other.tsym");
  const Result r = Run({"export", "--html", "-j", "2", "box.tsym", "other.tsym", "--output-dir", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"box", "other"}) {
    SCOPED_TRACE(name);
    const std::string document = std::string("out/") + name + ".wrl", page = std::string("out/") + name + ".html";
    EXPECT_NE(r.out.find("Written: " + document + "\nPage: " + page + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadPage(ReadFile(dir / page)).document, ReadFile(dir / document));
  }
}

// Without the viewer script a batch writes every document and says that
// their pages are missing.
TEST_F(HtmlPageTest, ABatchTellsDocumentsWrittenWithoutTheirPage) {
  MakeModel("box.tsym");
  MakeModel("other.tsym");
  fs::remove(script);
  const Result r = Run({"export", "--html", "-j", "2", "box.tsym", "other.tsym", "--output-dir", "out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("2 of 2 models written, 2 without their page: box.tsym other.tsym\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Page:"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "out/box.wrl") && fs::exists(dir / "out/other.wrl"));
}

// A 1x1 PNG holding `bytes` bytes of a private chunk: a texture as large as
// wanted that any decoder reads quickly.
std::string LargePng(std::size_t bytes) {
  tessary::image::Pixels pixel{1, 1, {10, 20, 30, 255}};
  const tsy_test::TempFolder scratch("tsy-pagepng");
  EXPECT_TRUE(tessary::image::WriteImage(pixel, tessary::image::ImageFormat::Png, (scratch.path() / "p.png").string()));
  std::string png = ReadFile(scratch.path() / "p.png");
  std::string chunk(8 + bytes, 'x');
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>(bytes >> (24 - 8 * i));
  chunk.replace(4, 4, "prVt");
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(bytes + 4));
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(crc >> (24 - 8 * i));
  return png.insert(png.size() - 12, chunk);  // before IEND
}

// A model whose page would exceed 100 MB (a texture of 76 MB, 101 MB in
// base64): the document and the texture are written, the page is not, and
// the host says how large it would be.
TEST_F(HtmlPageTest, NoPageAboveOneHundredMegabytes) {
  std::ofstream(dir / "big.png", std::ios::binary) << LargePng(76'000'000);
  tessary::ModelBuilder b;
  b.AddTexturedMaterial("Big", "big.png", 10, 10);
  b.Root().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}).front = "Big";
  ASSERT_TRUE(b.Save((dir / "big.tsym").string()));
  const Result r = Run({"export", "--html", "big.tsym", "out/big.wrl"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("tessary: no page out/big.html was written: it would take 101.3 MB, more than the 100 MB a "
                       "browser opens well\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Files(dir / "out"), (std::vector<std::string>{"Big.png", "big.wrl"}));
}

// More than 100,000 shapes: the page is written, and the host warns that a
// browser copes badly with it; the compact form has no such warning.
TEST_F(HtmlPageTest, ManyShapesAreWrittenWithAWarning) {
  tessary::ModelBuilder b;
  for (int i = 0; i < 50001; ++i) {
    const double x = i % 250, y = i / 250;
    b.Root().AddFace({{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}});
  }
  ASSERT_TRUE(b.Save((dir / "many.tsym").string()));
  const std::string warning =
      "tessary: warning: the page out/many.html holds more than 100,000 shapes, which a browser copes with badly; "
      "export with --compact for a page that opens quickly\n";
  const Result many = Run({"export", "--html", "--quiet", "--no-edges", "many.tsym", "out/many.wrl"});
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(many.err, warning);
  EXPECT_TRUE(ReadPage(ReadFile(dir / "out/many.html")).parsed);
  const Result compact = Run({"export", "--html", "--quiet", "--no-edges", "--compact", "many.tsym", "out/many.wrl"});
  EXPECT_EQ(compact.status, 0) << compact.err;
  EXPECT_EQ(compact.err, "");
}

}  // namespace
