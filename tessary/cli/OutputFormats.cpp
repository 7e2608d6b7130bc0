/*
 * Lists the model formats the host reads: its own first, then each import-library importer that
 * names extensions. It also sorts an output file name into plain VRML, gzip-compressed VRML or a
 * refused kind.
 */
#include "OutputFormats.h"

#include <assimp/Importer.hpp>
#include <assimp/importerdesc.h>

#include <algorithm>
#include <cctype>

#include "tessary/text/Translate.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::vector<ReadFormat> ReadableFormats() {
  std::vector<ReadFormat> formats{{"tsym", _("Tessary model (docs/model-format.md)")}};
  Assimp::Importer importer;
  for (std::size_t i = 0; i < importer.GetImporterCount(); ++i) {
    const aiImporterDesc* info = importer.GetImporterInfo(i);
    if (info == nullptr || info->mFileExtensions == nullptr) continue;
    std::string extensions = Lower(info->mFileExtensions);
    if (extensions.empty()) continue;
    formats.push_back({extensions, info->mName != nullptr ? info->mName : ""});
  }
  return formats;
}

OutputKind KindOfOutput(const std::string& output, std::string& extension) {
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is used.
  const std::string name = Lower(output.substr(output.find_last_of('/') + 1));
  // This is checked before the single extension, which for "a.wrl.gz" would be ".gz" and be
  // refused.
  if (EndsWith(name, ".wrz") || EndsWith(name, ".wrl.gz")) {
    extension = EndsWith(name, ".wrz") ? ".wrz" : ".wrl.gz";
    return OutputKind::kGzip;
  }
  const std::size_t dot = name.find_last_of('.');
  // A dot at 0 marks a name such as ".wrl" as having no extension, so it is written as VRML.
  extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  if (extension == ".wrl" || extension == ".vrml" || extension.empty()) return OutputKind::kVrml;
  return OutputKind::kRefused;
}
