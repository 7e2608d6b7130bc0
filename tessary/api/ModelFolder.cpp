/*
 * Decides which image files a model may read. Paths are resolved to an absolute, link-free form,
 * and a file counts as inside a folder when the folder's path components are a proper prefix of
 * the file's. DropTexturesOutsideFolder finds each material's image through FindImageFile, checks
 * it against the model's folder, and clears the texture of any material whose image lies outside.
 * FindImageFile joins model.folder to file names by plain concatenation, so the folder must be
 * empty or end in a separator.
 */
#include "ModelFolder.h"

#include "tessary/text/Translate.h"

#include <algorithm>

namespace tessary {

namespace {

// File system errors count as "not a file" instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool Within(const std::filesystem::path& folder, const std::filesystem::path& file) {
  // The comparison is component by component: /a/b contains /a/b/c.png but not /a/bc/x. at !=
  // file.end() keeps the folder itself from counting as inside.
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end() && at != file.end();
}

}  // namespace

std::filesystem::path ResolvedPath(const std::string& file, std::error_code& ec) {
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  // "/m/tex/" ends in an empty file name, so it becomes "/m/tex" and compares like a folder named
  // without the slash.
  if (!ec && resolved.filename().empty()) resolved = resolved.parent_path();  // "dir/" as "dir"
  return resolved;
}

bool InsideFolder(const std::filesystem::path& folder, const std::string& file) {
  std::error_code ec;
  const std::filesystem::path resolved = ResolvedPath(file, ec);
  return !ec && Within(folder, resolved);
}

std::string FindImageFile(const Model& model, const std::string& file) {
  // A leading slash or backslash, or a drive letter such as "C:" in the first two characters,
  // counts as absolute.
  const bool absolute = !file.empty() && (file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':'));
  const std::string direct = absolute ? file : model.folder + file;
  if (IsFile(direct)) return direct;
  if (!absolute) {
    std::string forward = file;
    for (char& c : forward) {
      if (c == '\\') c = '/';
    }
    if (IsFile(model.folder + forward)) return model.folder + forward;
  }
  // The last try is the bare name after the final slash or backslash, beside the model. When
  // nothing is found, the direct path is returned, so callers must still test it.
  const std::size_t cut = file.find_last_of("/\\");
  if (cut != std::string::npos && IsFile(model.folder + file.substr(cut + 1))) {
    return model.folder + file.substr(cut + 1);
  }
  return direct;
}

void DropTexturesOutsideFolder(Model& model, const std::string& ownFiles, std::vector<std::string>& warnings) {
  std::error_code ec;
  const std::string folderText = model.folder.empty() ? std::string(".") : model.folder;
  const std::filesystem::path folder = ResolvedPath(folderText, ec);
  // The folder as named, links not followed: a file below it that resolves
  // elsewhere is reached through a link.
  std::error_code namedError;
  const std::filesystem::path named = std::filesystem::absolute(folderText, namedError).lexically_normal();
  for (Material& material : model.materials) {
    // Materials with no texture, or with an index past the table, are left alone.
    if (material.texture == kNone || material.texture >= model.textures.size()) continue;
    const std::string& file = model.textures[material.texture].file;
    if (!ownFiles.empty() && file.compare(0, ownFiles.size(), ownFiles) == 0) continue;
    const std::string found = FindImageFile(model, file);
    // A missing image is not read either; the texture writer tells so.
    if (!IsFile(found) || (!ec && InsideFolder(folder, found))) continue;
    std::error_code fileError;
    const std::filesystem::path plain = std::filesystem::absolute(found, fileError).lexically_normal();
    // When the unresolved path lies under the folder as named but its resolved form does not, a
    // link led out of the folder.
    const bool link = !fileError && !namedError && Within(named.filename().empty() ? named.parent_path() : named, plain);
    const std::string warning =
        link ? Tr("the texture %s is reached through a link that leads out of the model's folder; it was not read, "
                  "and its faces keep their material without it",
                  file)
             : Tr("the model names the texture %s, which lies outside the model's folder; it was not read", file);
    // Warnings are compared by their full text, so two materials naming the same file give one
    // warning; the entry stays in model.textures, and only the material stops using it.
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
    material.texture = kNone;
    material.type = TSMaterialType_Colored;
  }
}

}  // namespace tessary
