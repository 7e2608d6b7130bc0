// tessary check FILE.wrl [MODEL], and the same check after an export
// (export --verify): the document read back by an independent reader and
// compared with the model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryExporterInterface.h"

// The document was written, but what it shows differs from the model (or
// it does not read back, or a texture it names is missing).
inline constexpr int kVerifyDiffers = 5;

// `tessary check ARGS...` (the words after "check"): a document and its
// model, or documents alone. Prints one line per document. Returns 0 when
// each agrees with the model (or, without one, reads and has its textures),
// 1 when any differs or cannot be read, 2 on a usage error.
int RunCheck(const std::vector<std::string_view>& args);

// The check of a document just exported from `model` with `options` (the
// flags of this export; the stored options for the rest). The line goes to
// standard output when they agree (unless `quiet`), to standard error when
// not. True when they agree.
bool VerifyExport(const std::string& model, const std::string& output, const TessaryOptionsDictionary& options,
                  std::optional<int> precision, bool quiet);
