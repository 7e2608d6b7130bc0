// tessary: the command-line host. Loads the exporter plug-in and converts
// model files to VRML, or lets the user edit the plug-in's stored options.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "BatchExport.h"
#include "CheckCommand.h"
#include "GzipFile.h"
#include "HelpText.h"
#include "HtmlPage.h"
#include "Language.h"
#include "OptionFlags.h"
#include "OutputFormats.h"
#include "PluginLoader.h"
#include "ProgressBar.h"
#include "ShapeCount.h"
#include "TerminalCheck.h"
#include "TextureUrls.h"
#include "tessary/text/Translate.h"
#include "TessaryAPI.h"
#include "TessaryExporterInterface.h"
#include "TessaryTestHooks.h"
#include "options/ExportOptions.h"
#include "tessary/prefs/Preferences.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// The document is written; the page asked for beside it is not.
constexpr int kNoPage = 3;
// The document is written, but without what the host queries that failed
// during the export would have given.
constexpr int kIncomplete = 4;
// Cancelled by a signal: 128 and its number (130 Ctrl-C, 129 SIGHUP, 143
// SIGTERM), as a shell reports a process the signal ended.
constexpr int kCancelledBase = 128;

constexpr const char* kVersion = "1.0.0";

bool DefaultValue(const OptionFlag& option) {
  for (const ExportOptionKey& k : kExportOptionKeys)
    if (std::u16string_view(k.key) == option.key) return k.defaultValue;
  return false;
}

// The value an option has now: the stored one, else its default.
bool StoredValue(const OptionFlag& option) {
  return ostra::prefs::Get().GetBool(kOptionsSection, option.key, DefaultValue(option));
}

// "on" or "off", as --set takes them and --list prints them in any language.
const char* OnOff(bool on) { return on ? "on" : "off"; }

void PrintHelp() {
  std::string text =
      std::string(_("Usage: tessary [--plugin PATH] export [OPTIONS] MODEL OUTPUT.wrl\n"
                    "       tessary [--plugin PATH] export [OPTIONS] [-j N] MODEL... --output-dir DIR\n"
                    "       tessary options [--list] [--set NAME=on|off...]\n"
                    "       tessary check [OPTIONS] FILE.wrl [MODEL]\n"
                    "       tessary formats | --list-formats\n"
                    "       tessary --help | --version\n")) +
      "\n" +
      Wrapped(_("Converts a Tessary model file to VRML 2.0 with the exporter plug-in, or shows and changes "
              "the export options the plug-in keeps in the preferences.")) +
      "\n" + _("Commands:") + "\n" +
      HelpEntry(_("export MODEL OUTPUT"),
                _("write OUTPUT (.wrl or .vrml; .wrz or .wrl.gz: gzip-compressed) and its texture images "
                "beside it; Ctrl-C, SIGTERM or SIGHUP "
                "cancels it and leaves OUTPUT and the files beside it as they were")) +
      HelpEntry(_("export MODEL... --output-dir DIR"),
                _("write DIR/NAME.wrl for each model (NAME: its file name without the extension) with its "
                "textures, each model in a process of its own, N at a time (-j N; default: the number of "
                "processors); a failed model does not stop the others; exit 1 if any failed, else 4 if any "
                "is incomplete, else 5 if any differs from its model (--verify). Two models of the same NAME "
                "are refused before any starts")) +
      HelpEntry(_("check FILE [MODEL]"),
                _("read FILE back with an independent reader and compare what it shows with MODEL: "
                  "triangles, the area of the sides, the box and the length of the lines, within the rounding "
                  "of its coordinates (--precision N: the decimals it was written with; --tolerance D: how far "
                  "a point may move), and that the textures it names are beside it and decode; give the export "
                  "flags it was written with. Without MODEL (or for several FILEs) only whether each reads and "
                  "its textures are there and decode. One line per document; exit 0 when they agree, 1 when "
                  "not")) +
      HelpEntry("formats", _("list the model formats tessary reads (also --list-formats)")) +
      HelpEntry("options", _("edit the stored export options in a dialog on the terminal")) +
      HelpEntry("options --list", _("print each stored option as NAME=on|off, and the file they are in")) +
      HelpEntry(_("options --set NAME=on|off..."),
                _("store options without the dialog; NAME is a flag below without its dashes (edges) or "
                "the key --list prints (ExportEdges), in any case")) +
      "\n" +
      Wrapped(_("Export options: each flag overrides the stored option for this export only and changes "
                "nothing stored. \"now\" is the stored value an export without the flag uses."));
  for (const OptionFlag& f : kOptionFlags) {
    const bool now = StoredValue(f);
    const std::string value = now == DefaultValue(f) ? Tr("(now %s)", OnOff(now))
                                                     : Tr("(now %s, default %s)", OnOff(now), OnOff(!now));
    text += HelpEntry(std::string("--[no-]") + f.flag, std::string(_(f.help)) + " " + value);
  }
  text += HelpEntry(_("--precision N"),
                    _("write coordinates, texture coordinates and translations with N decimals (0 to 17). "
                      "Without it the default form writes 3 and the compact form as many as keep every "
                      "point within a millionth of the model's size")) +
          HelpEntry(_("--max-faces N"), Tr("refuse a model whose faces and edges, counted through every component "
                                           "instance, number more than N (default %s)",
                                           TS_STANDIN_DEFAULT_EXPANSION_LIMIT)) +
          HelpEntry("--html, --no-html",
                    _("also write OUTPUT.html beside OUTPUT (or not: the default), a page that shows the model "
                      "in a web browser, with the document, its textures and the viewer inside it. No page "
                      "larger than 100 MB is written; a page of more than 100,000 shapes opens slowly (export "
                      "with --compact)")) +
          HelpEntry("--verify",
                    _("after writing, check the document as tessary check does (exit 5 when it differs from the "
                      "model; the document stays written)")) +
          HelpEntry("--dialog, --no-dialog", _("show the results in a dialog, or print them (the default)")) +
          HelpEntry("--quiet, -q", _("print nothing but errors and warnings (on stderr)")) +
          HelpEntry("--verbose, -v", _("also print the time of each phase and the peak memory")) +
          HelpEntry(_("-j N, --jobs N"), _("with --output-dir: convert N models at a time")) + "\n" +
          _("General options:") + "\n" + HelpEntry(_("--plugin PATH"), _("load the exporter plug-in from PATH")) +
          HelpEntry("--help, -h", _("show this help")) + HelpEntry("--version", _("show the version")) + "\n" +
          Wrapped(_("Exit status: 0 done, 1 failed, 2 usage error, 3 the document written but not its page "
                    "(--html), 4 the document written but incomplete (a query to the model failed), 5 the "
                    "document written but it differs from the model (--verify), 130 cancelled by Ctrl-C, 143 "
                    "by SIGTERM, 129 by SIGHUP."));
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "tessary: %s\n%s\n", what.c_str(), _("Try 'tessary --help' for more information."));
  return kUsage;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "tessary: %s\n", what.c_str());
  return kFailed;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Checks what a user can get wrong before the plug-in runs; empty when fine.
std::string CheckPaths(const std::string& model, const std::string& output) {
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0)
    return Tr("model file not found: %s", model);
  if (S_ISDIR(st.st_mode)) return Tr("the model is a folder, not a file: %s", model);
  if (::access(model.c_str(), R_OK) != 0)
    return Tr("cannot read the model file %s: %s", model, std::strerror(errno));
  if (output.empty() || output.back() == '/') return Tr("the output path names a folder: %s", output);
  // The same file under any of its names (the path itself, a link to it).
  struct stat target {};
  if (::stat(output.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino)
    return Tr("the output path is the model file itself: %s", output);
  // The document replaces a regular file or a link at the path; anything
  // else there is left alone.
  if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return Tr("the output path is a folder: %s", output);
    if (S_ISFIFO(st.st_mode)) return Tr("the output path is a FIFO (named pipe), not a regular file: %s", output);
    if (S_ISSOCK(st.st_mode)) return Tr("the output path is a socket, not a regular file: %s", output);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      return Tr("the output path is a device, not a regular file: %s", output);
    return Tr("the output path is not a file, not a regular file: %s", output);
  }
  const std::string folder = FolderOf(output);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Tr("the output folder does not exist: %s", folder);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return Tr("cannot write %s: the output folder is not writable: %s (%s); nothing was written", output, folder,
              std::strerror(errno));
  return {};
}

struct ExportArgs {
  std::string model;
  std::string output;
  TessaryOptionsDictionary options;
  bool dialog = false;   // the results dialog instead of printing them
  bool quiet = false;    // nothing on stdout, no progress bar
  bool verbose = false;  // also the time of each phase and the peak memory
  bool html = false;     // the web page beside the document
  bool verify = false;   // the document read back and compared with the model
  std::uint64_t maxFaces = TS_STANDIN_DEFAULT_EXPANSION_LIMIT;
};

// A whole number of at least 1 in decimal digits, as --max-faces takes it.
bool ParseCount(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return false;
  out = value;
  return true;
}

// Past this many shapes in the default form the host suggests --compact.
constexpr std::size_t kManyShapes = 100000;

// Whether the export wrote the compact form: the flag given for this export,
// else the stored option the plug-in read.
bool WroteCompact(const TessaryOptionsDictionary& options) {
  const auto flag = options.find(u"ExportCompactGeometry");
  if (flag != options.end()) return flag->second.ToBool();
  return ostra::prefs::Get().GetBool(kOptionsSection, u"ExportCompactGeometry", false);
}

// The time of each phase of the export, as the plug-in's progress calls
// mark them: reading the model until the walk begins, the walk that writes
// the document and its textures until its last step, then closing the
// document; and the peak memory of this process (and of the import
// process, for formats read in one).
void PrintPhases(const CommandLineProgress& progress, std::chrono::steady_clock::time_point started,
                 std::chrono::steady_clock::time_point converted) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point walked = progress.FirstPercentAt().value_or(converted);
  const Clock::time_point stepped = std::max(walked, progress.LastStepAt().value_or(walked));
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::printf(_("Reading the model: %.3f s\n"), seconds(walked - started));
  std::printf(_("Export: %.3f s\n"), seconds(stepped - walked));
  std::printf(_("Writing: %.3f s\n"), seconds(converted - stepped));
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0)
    std::printf(_("Peak memory: %.1f MiB\n"), static_cast<double>(usage.ru_maxrss) / 1024.0);
  if (::getrusage(RUSAGE_CHILDREN, &usage) == 0 && usage.ru_maxrss > 0)
    std::printf(_("Peak memory of the import process: %.1f MiB\n"), static_cast<double>(usage.ru_maxrss) / 1024.0);
}

// Removes the file at `path`, when there is one to remove, on every way out.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Writes the page of the written document (the plain text at `document`)
// beside the output and tells how it went.
int WritePage(const ExportArgs& args, const std::string& document, const std::vector<std::string>& urls,
              bool manyShapes) {
  const std::string page = PagePathFor(args.output);
  PageRequest request;
  request.document = document;
  request.title = args.output.substr(args.output.find_last_of('/') + 1);
  request.urls = urls;
  request.folder = FolderOf(args.output);
  request.script = ViewerScriptPath();
  request.cancelled = [] { return cancelRequested != 0; };
  const PageOutcome outcome = WriteHtmlPage(request, page);
  for (const std::string& warning : outcome.warnings)
    std::fprintf(stderr, "tessary: %s\n", Tr("warning: %s", warning).c_str());
  if (outcome.cancelled) {
    std::fprintf(stderr, "tessary: %s\n",
                 Tr("page cancelled: %s is written, no page %s", args.output, page).c_str());
    return kCancelledBase + cancelRequested;
  }
  if (!outcome.written) {
    Fail(outcome.problem);
    return kNoPage;
  }
  if (manyShapes)
    std::fprintf(stderr, "tessary: %s\n",
                 Tr("warning: %s", Tr("the page %s holds more than 100,000 shapes, which a browser copes with "
                                      "badly; export with --compact for a page that opens quickly",
                                      page))
                     .c_str());
  if (!args.quiet) std::printf("%s\n", Tr("Page: %s", page).c_str());
  return kDone;
}

// Test hook: TESSARY_TEST_FAIL_CALL=NAME or NAME:N makes the host's call NAME
// fail every time, or the Nth time, as a failing host would.
void ArmTestFailure() {
  const char* hook = std::getenv("TESSARY_TEST_FAIL_CALL");
  if (hook == nullptr || *hook == '\0') return;
  const std::string_view text(hook);
  const std::size_t colon = text.find(':');
  const int nth = colon == std::string_view::npos ? 0 : std::atoi(hook + colon + 1);
  TSTestFailCall(std::string(text.substr(0, colon)).c_str(), nth);
}

int RunExport(TessaryModelExporterInterface& exporter, const ExportArgs& args) {
  if (std::string problem = CheckPaths(args.model, args.output); !problem.empty())
    return Fail(problem);
  std::string extension;
  const OutputKind kind = KindOfOutput(args.output, extension);
  if (kind == OutputKind::kRefused)
    return UsageError(Tr("cannot write %s: this exporter writes VRML 2.0, not %s; name the output .wrl or .vrml, "
                         "or .wrz or .wrl.gz for a gzip-compressed document",
                         args.output, extension));
  if (args.html) {
    if (std::string problem = CheckPagePath(args.model, PagePathFor(args.output)); !problem.empty())
      return Fail(problem);
  }
  // A compressed output: the plug-in writes the plain document under a
  // name of its own in the output folder (its textures go beside it, as
  // beside the output), and it is compressed into place from there.
  RemoveOnExit plainDocument;
  std::string document = args.output;
  if (kind == OutputKind::kGzip) {
    std::string name = args.output.substr(args.output.find_last_of('/') + 1);
    std::string temp = FolderOf(args.output) + "/." + name + ".XXXXXX.wrl";
    const int fd = ::mkstemps(temp.data(), 4);
    if (fd < 0)
      return Fail(Tr("cannot write %s: %s; nothing was written", args.output, std::strerror(errno)));
    ::close(fd);
    document = plainDocument.path = temp;
  }

  // Whether a failed export leaves an earlier file at the output path.
  struct stat earlier {};
  const bool hadEarlier = ::lstat(args.output.c_str(), &earlier) == 0;

  TessaryStandInSetExpansionLimit(args.maxFaces, _("raise it with tessary export --max-faces N"));
  // The handler stays until the report is printed: a signal that comes
  // after the plug-in finished finds the document complete, and the run
  // goes on to report it as written instead of ending half way through.
  InstallCancelHandler();
  struct HandlerScope {
    ~HandlerScope() { RemoveCancelHandler(); }
  } handlerScope;
  // Long work inside one host call (a face with many holes) stops too.
  TessaryStandInSetCancelQuery([]() -> int { return cancelRequested != 0; });
  TessaryStandInClearWarnings();
  const bool drawProgress = !args.quiet && ::isatty(STDERR_FILENO) != 0;
  CommandLineProgress progress(stderr, drawProgress, args.model);
  // The line shows the model's load too, before the plug-in's walk begins.
  if (drawProgress) TessaryStandInSetLoadReport(&CommandLineProgress::LoadReport, &progress);
  ArmTestFailure();
  const auto started = std::chrono::steady_clock::now();
  bool ok = exporter.ConvertModel(args.model, document, &progress,
                                        args.options.empty() ? nullptr : &args.options);
  TessaryStandInSetLoadReport(nullptr, nullptr);
  // The plug-in's reason when the document could not be written.
  const int fileError = ok ? 0 : errno;
  std::string gzipError;
  if (ok && kind == OutputKind::kGzip) {
    gzipError = GzipInto(document, args.output, [] { return cancelRequested != 0; });
    ok = gzipError.empty();
  }
  const auto converted = std::chrono::steady_clock::now();
  TessaryStandInSetCancelQuery(nullptr);
  progress.Finish(ok);
  // What the plug-in had to tell (a texture it could not write, or wrote
  // under another name).
  const auto tellMessages = [&progress] {
    for (const std::string& message : progress.Messages())
      std::fprintf(stderr, "tessary: %s\n", Tr("warning: %s", message).c_str());
  };

  // A signal that comes after the plug-in finished finds the document
  // complete: it is kept and reported as written.
  if (!ok && progress.IsCancelled() && (gzipError.empty() || gzipError == "cancelled")) {
    std::fprintf(stderr, "tessary: %s\n",
                 Tr("export cancelled; nothing was written (%s is as it was)", args.output).c_str());
    return kCancelledBase + cancelRequested;
  }
  if (!ok) {
    tellMessages();
    // With the page asked for, the reason ends with why there is none.
    const auto failed = [&args](const std::string& what) {
      const int status = Fail(what);
      if (args.html)
        std::fprintf(stderr, "tessary: %s\n",
                     Tr("no page %s was written: the export failed", PagePathFor(args.output)).c_str());
      return status;
    };
    const std::string reason = TessaryStandInLastError();
    if (!reason.empty()) return failed(Tr("cannot read the model: %s", reason));
    if (!gzipError.empty() || fileError != 0) {
      const std::string why = !gzipError.empty() ? gzipError : std::string(std::strerror(fileError));
      return failed(hadEarlier ? Tr("cannot write %s: %s; the earlier file is kept", args.output, why)
                               : Tr("cannot write %s: %s; nothing was written", args.output, why));
    }
    return failed(hadEarlier ? Tr("the export to %s failed; the earlier file is kept", args.output)
                             : Tr("the export to %s failed; nothing was written", args.output));
  }

  // The plug-in shows its results dialog only on a terminal; without stdin
  // it prints the text instead. Printing is the rule: the dialog, which
  // waits for a key, only when asked for.
  const bool dialog = args.dialog && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  if (!dialog) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
      ::dup2(devNull, STDIN_FILENO);
      ::close(devNull);
    }
  }
  std::fflush(stdout);
  if (!args.quiet) exporter.ShowExportResults();
  std::fflush(stdout);

  // Texture problems the host met while the plug-in wrote the images.
  const std::string warnings = TessaryStandInWarnings();
  for (std::size_t at = 0; at < warnings.size();) {
    const std::size_t end = std::min(warnings.find('\n', at), warnings.size());
    std::fprintf(stderr, "tessary: %s\n", Tr("warning: %s", warnings.substr(at, end - at)).c_str());
    at = end + 1;
  }
  tellMessages();

  if (!args.quiet) std::printf("%s\n", Tr("Written: %s", args.output).c_str());
  const std::string folder = FolderOf(args.output);
  std::string written;
  // Reading the document back for its texture urls takes a while on a big
  // one; without a texture id there are none to find.
  const std::vector<std::string> urls =
      TessaryStandInTextureIds() > 0 ? ReferencedTextures(document) : std::vector<std::string>{};
  for (const std::string& url : urls) {
    const std::string path = url.find('/') == 0 ? url : folder + "/" + url;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      written += (written.empty() ? "" : ", ") + path;
    } else {
      // Unless the host has already said what became of this image.
      if (!NamesFile(warnings, url.substr(url.rfind('/') + 1)))
        std::fprintf(stderr, "tessary: %s\n", Tr("warning: the texture %s was not written", path).c_str());
    }
  }
  if (!args.quiet && !written.empty()) std::printf("%s\n", Tr("Textures: %s", written).c_str());
  const bool manyShapes = (!args.quiet || args.html) && !WroteCompact(args.options) &&
                          CountShapes(document, kManyShapes + 1) > kManyShapes;
  // A document without what failed host queries would have given is kept
  // (the page too), and the run ends as incomplete rather than done.
  std::string firstFailed;
  const unsigned failedQueries = exporter.GetFailedQueries(firstFailed);
  if (failedQueries > 0)
    std::fprintf(stderr, "tessary: %s\n",
                 TrN("%s is written but incomplete: %s query to the model failed (%s); what it would have read "
                     "is missing",
                     "%s is written but incomplete: %s queries to the model failed, the first %s; what they would "
                     "have read is missing",
                     failedQueries, args.output, failedQueries, firstFailed)
                     .c_str());
  int status = args.html ? WritePage(args, document, urls, manyShapes) : kDone;
  // A cancel of the page stays a cancel; otherwise an incomplete document
  // is what the status tells first.
  if (failedQueries > 0 && (status == kDone || status == kNoPage)) status = kIncomplete;
  if (args.verify && status == kDone && cancelRequested == 0) {
    // The document is in place: a signal now ends the check as it would
    // any program, and leaves the document as written.
    RemoveCancelHandler();
    // The decimals chosen with --precision tell the check how far rounding
    // may have moved the points; without them it reads them off the document.
    const auto chosen = args.options.find(kExportPrecisionKey);
    const std::optional<int> precision =
        chosen != args.options.end() ? std::optional<int>(static_cast<int>(chosen->second.GetInt64())) : std::nullopt;
    if (!VerifyExport(args.model, args.output, args.options, precision, args.quiet)) status = kVerifyDiffers;
  }
  if (args.quiet) return status;
  if (manyShapes) {
    std::printf("%s", _("More than 100,000 shapes written: --compact writes the same scene in far fewer, "
                        "a smaller document that viewers open much faster.\n"));
  }
  if (args.verbose) PrintPhases(progress, started, converted);
  std::fflush(stdout);
  return status;
}

// options --set NAME=on|off... and --list: stores the options given, all
// or none (a wrong name or value is found before anything is stored), then
// lists them when asked.
int RunOptionsList(const std::vector<std::string>& assignments, bool list) {
  std::vector<std::pair<const OptionFlag*, bool>> values;
  for (const std::string& assignment : assignments) {
    const std::size_t eq = assignment.find('=');
    const OptionFlag* option = FindOption(std::string_view(assignment).substr(0, eq));
    if (option == nullptr) {
      std::string names;
      for (const OptionFlag& f : kOptionFlags) names += std::string(names.empty() ? "" : ", ") + f.flag;
      return UsageError(Tr("unknown option name '%s'; the names are %s (or the keys --list prints)",
                           assignment.substr(0, eq), names));
    }
    const std::optional<bool> value =
        eq == std::string::npos ? std::nullopt : ParseOnOff(std::string_view(assignment).substr(eq + 1));
    if (!value)
      return UsageError(Tr("'%1$s': give the option as %2$s=on or %2$s=off", assignment, option->flag));
    values.emplace_back(option, *value);
  }
  ostra::prefs::IPreferences& prefs = ostra::prefs::Get();
  if (!values.empty()) {
    const unsigned failedBefore = ostra::prefs::FailedSaves();
    for (const auto& [option, value] : values) prefs.SetBool(kOptionsSection, option->key, value);
    if (ostra::prefs::FailedSaves() != failedBefore)
      return Fail(Tr("the options were not saved: %s", prefs.GetLastError()));
  }
  if (list) {
    const std::string path = prefs.GetStorePath();
    struct stat st {};
    std::printf("# %s\n", ::stat(path.c_str(), &st) == 0
                               ? path.c_str()
                               : Tr("%s (not written yet: the defaults)", path).c_str());
    for (const OptionFlag& f : kOptionFlags)
      std::printf("%s=%s\n", KeyName(f).c_str(), OnOff(StoredValue(f)));
  }
  return kDone;
}

// A broken model file can make an import library ask for more memory than
// the machine has; the export should then fail with "out of memory" rather
// than the system killing the process, or others, to make room. Three
// quarters of the physical memory is the ceiling, unless one is set lower
// already. (Not under the address or thread sanitizer, which reserve vast
// address ranges of their own.)
void LimitMemory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return;
  const rlim_t ceiling = static_cast<rlim_t>(pages) / 4 * 3 * static_cast<rlim_t>(pageSize);
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= ceiling) return;
  limit.rlim_cur = ceiling;
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // An export allocates and frees a few hundred megabytes in large blocks
  // (the parsed model file, the collected geometry, the output's ordering).
  // All of them come from the one heap, which keeps what is freed for the
  // next block: that spares the kernel handing out and clearing fresh pages
  // for each of them. (Separately mapped blocks would go back to the kernel
  // the moment they are freed.) When the heap shrinks after the model file is
  // read, the generous top pad keeps the part the export fills next.
  LimitMemory();
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  ::mallopt(M_TOP_PAD, 512 << 20);
  SetUpTranslations();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "check" && std::find(args.begin(), args.end(), "--help") == args.end() &&
      std::find(args.begin(), args.end(), "-h") == args.end())
    return RunCheck({args.begin() + 1, args.end()});
  std::string pluginPath;
  std::string command;
  ExportArgs exportArgs;
  std::vector<std::string> positional;
  bool exportOnly = false;  // a flag only an export takes
  bool listOptions = false;  // options --list
  std::string outputDir;     // export MODEL... --output-dir DIR
  bool outputDirGiven = false;
  std::uint64_t parallel = 0;  // -j N; 0: the number of processors
  std::vector<std::string> exportFlags;  // handed on to each run of a batch
  bool setOptions = false;   // options --set NAME=on|off...

  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::optional<std::string_view> value;
    if (a == "--help" || a == "-h") {
      PrintHelp();
      return kDone;
    }
    if (a == "--version") {
      std::printf("tessary %s\n", kVersion);
      return kDone;
    }
    if (OptionWithValue(args, i, "--plugin", value)) {
      if (!value) return UsageError(_("--plugin needs a path"));
      pluginPath = *value;
      continue;
    }
    if (OptionWithValue(args, i, "--output-dir", value)) {
      if (!value || value->empty()) return UsageError(_("--output-dir needs a folder"));
      outputDir = *value;
      outputDirGiven = exportOnly = true;
      continue;
    }
    if (a == "-j" || a == "--jobs" || (a.size() > 2 && a.rfind("-j", 0) == 0 && a[2] != '-') ||
        a.rfind("--jobs=", 0) == 0) {
      std::string_view count;
      if (a == "-j" || a == "--jobs") {
        if (++i == args.size()) return UsageError(Tr("%s needs a number", a));
        count = args[i];
      } else {
        count = a.substr(a[1] == 'j' ? 2 : 7);
      }
      if (!ParseCount(count, parallel) || parallel > 1024)
        return UsageError(Tr("-j needs a whole number from 1 to 1024, not '%s'", count));
      exportOnly = true;
      continue;
    }
    if (OptionWithValue(args, i, "--max-faces", value)) {
      if (!value) return UsageError(Tr("%s needs a number", "--max-faces"));
      if (!ParseCount(*value, exportArgs.maxFaces))
        return UsageError(Tr("--max-faces needs a whole number of at least 1, not '%s'", *value));
      exportFlags.push_back("--max-faces=" + std::string(*value));
      exportOnly = true;
      continue;
    }
    if (OptionWithValue(args, i, "--precision", value)) {
      if (!value) return UsageError(Tr("%s needs a number", "--precision"));
      const std::optional<int> decimals = ParsePrecision(*value);
      if (!decimals)
        return UsageError(Tr("--precision needs a whole number of decimals from 0 to %s, not '%s'",
                             kMaxExportPrecision, *value));
      exportArgs.options[kExportPrecisionKey] = ostra::utils::Variant::FromInt64(*decimals);
      exportFlags.push_back("--precision=" + std::string(*value));
      exportOnly = true;
      continue;
    }
    if (a == "--list-formats") {
      positional.insert(positional.begin(), "formats");
      continue;
    }
    if (a == "--list") {
      listOptions = true;
      continue;
    }
    if (a == "--set") {
      setOptions = true;
      continue;
    }
    if (a == "--html" || a == "--no-html") {
      exportArgs.html = a == "--html";
      exportFlags.emplace_back(a);
      exportOnly = true;
      continue;
    }
    if (a == "--verify") {
      exportArgs.verify = true;
      exportFlags.emplace_back(a);
      exportOnly = true;
      continue;
    }
    if (a == "--dialog" || a == "--no-dialog") {
      exportArgs.dialog = a == "--dialog";
      exportOnly = true;
      continue;
    }
    if (a == "--quiet" || a == "-q" || a == "--verbose" || a == "-v") {
      const bool quiet = a == "--quiet" || a == "-q";
      (quiet ? exportArgs.quiet : exportArgs.verbose) = true;
      exportOnly = true;
      continue;
    }
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      const bool off = a.rfind("--no-", 0) == 0;
      const std::string_view name = a.substr(off ? 5 : 2);
      bool known = false;
      for (const auto& f : kOptionFlags) {
        if (name != f.flag) continue;
        exportArgs.options[f.key] = !off;
        exportFlags.emplace_back(a);
        known = true;
      }
      if (!known) return UsageError(Tr("unknown option %s", a));
      continue;
    }
    if (a == "--") {
      for (++i; i < args.size(); ++i) positional.emplace_back(args[i]);
      break;
    }
    if (a.size() > 1 && a[0] == '-') return UsageError(Tr("unknown option %s", a));
    positional.emplace_back(a);
  }

  if (exportArgs.quiet && (exportArgs.verbose || exportArgs.dialog))
    return UsageError(Tr("--quiet cannot be combined with %s", exportArgs.verbose ? "--verbose" : "--dialog"));
  if (positional.empty()) return UsageError(_("no command given (export, options or formats)"));
  command = positional.front();
  positional.erase(positional.begin());
  if ((listOptions || setOptions) && command != "options")
    return UsageError(_("--list and --set are for the options command"));
  if (command == "export" && outputDirGiven) {
    if (positional.empty()) return UsageError(_("export --output-dir needs at least one model file"));
    if (exportArgs.dialog) return UsageError(_("--dialog is for the export of one model, not with --output-dir"));
    struct stat st {};
    if (::stat(outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Fail(Tr("the output folder does not exist: %s", outputDir));
    std::vector<BatchJob> jobs;
    if (std::string problem = PlanBatch(positional, outputDir, jobs); !problem.empty())
      return UsageError(problem);
    BatchSettings settings;
    if (!pluginPath.empty()) settings.childArgs = {"--plugin", pluginPath};
    settings.exportFlags = exportFlags;
    settings.parallel = static_cast<unsigned>(parallel != 0 ? parallel : DefaultParallelRuns());
    settings.quiet = exportArgs.quiet;
    settings.verbose = exportArgs.verbose;
    settings.html = exportArgs.html;
    settings.verify = exportArgs.verify;
    return RunBatch(jobs, settings);
  }
  if (parallel != 0) return UsageError(_("-j is for the export of many models, with --output-dir"));
  if (command == "export") {
    if (positional.size() != 2)
      return UsageError(_("export needs a model file and an output file, e.g. tessary export house.tsym house.wrl"));
    exportArgs.model = positional[0];
    exportArgs.output = positional[1];
  } else if (command == "formats") {
    if (!positional.empty() || exportOnly || !exportArgs.options.empty())
      return UsageError(_("formats takes no arguments"));
    std::string text = std::string(_("Model formats tessary reads, by the extension of the file's name:")) + "\n";
    for (const ReadFormat& format : ReadableFormats()) text += HelpEntry(format.extensions, format.name, 24);
    text += "\n" + Wrapped(_("It writes VRML 2.0 documents: .wrl or .vrml, and gzip-compressed .wrz or .wrl.gz."));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kDone;
  } else if (command == "options") {
    if (!exportArgs.options.empty() || exportOnly)
      return UsageError(_("export options are for the export command"));
    if (setOptions && positional.empty()) return UsageError(_("--set needs NAME=on|off, e.g. --set edges=off"));
    if (!setOptions && !positional.empty()) return UsageError(_("options takes no arguments but --set NAME=on|off"));
    if (setOptions || listOptions) return RunOptionsList(positional, listOptions);
  } else {
    return UsageError(Tr("unknown command '%s'", command));
  }

  if (pluginPath.empty()) pluginPath = DefaultPluginPath();
  const LoadedPlugin plugin = LoadPlugin(pluginPath);
  if (!plugin.exporter) return Fail(plugin.error);

  if (command == "options") {
    if (!plugin.exporter->HasOptionsDialog()) return Fail(_("the plug-in has no options dialog"));
    if (!TerminalCanShowDialogs())
      return UsageError(_("the options dialog needs a terminal that can show it; the stored options are "
                          "unchanged.\nSee them with 'tessary options --list', change them with "
                          "'tessary options --set NAME=on|off...'."));
    ostra::prefs::IPreferences& prefs = ostra::prefs::Get();
    const unsigned failedBefore = ostra::prefs::FailedSaves();
    plugin.exporter->RunOptionsDialog();
    if (ostra::prefs::FailedSaves() != failedBefore)
      return Fail(Tr("the options were not saved: %s", prefs.GetLastError()));
    return kDone;
  }
  return RunExport(*plugin.exporter, exportArgs);
}
