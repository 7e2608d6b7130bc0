/*
 * Writes the texture images embedded in an imported scene out as image files in a temporary
 * folder, one per texture index, only when a material first asks for one. FileFor resolves a path
 * to an embedded texture and caches the file that Write produces in written_, so later requests
 * reuse it. MakeFolder creates the folder once and remembers a failure. The folder is held through
 * a shared_ptr<void> to a TemporaryFolder, whose destructor deletes it; OwnedFolderPath and
 * AdoptFolder read and make such holders.
 */
#include "ExtractedTextures.h"

#include "TextureImage.h"

#include <assimp/scene.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace tessary {

namespace {

// Owns a folder and removes it with everything in it.
struct TemporaryFolder {
  std::string path;
  // Failures are reported through ec rather than thrown, and are dropped, so a folder that is
  // already gone does not make the destructor throw.
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The extension for compressed image data: the format hint when it is a
// plain short word ("png", "jpg"), else what the leading bytes show.
std::string ExtensionFor(const aiTexture& texture, const unsigned char* data, std::size_t size) {
  std::string hint;
  // Reads at most HINTMAXTEXTURELEN characters, stopping earlier at the first NUL.
  for (const char* c = texture.achFormatHint; *c && c < texture.achFormatHint + HINTMAXTEXTURELEN;
       ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) return {};
    hint.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
  }
  // The hint is lowercased and "jpeg" becomes "jpg", so a hint of "JPEG" gives "jpg".
  if (!hint.empty()) return hint == "jpeg" ? "jpg" : hint;
  // With no hint, the format comes from the data's leading bytes, and an unknown format gives
  // "bin".
  switch (image::FormatFromBytes({data, size})) {
    case image::ImageFormat::Png:
      return "png";
    case image::ImageFormat::Jpeg:
      return "jpg";
    case image::ImageFormat::Bmp:
      return "bmp";
    case image::ImageFormat::Gif:
      return "gif";
    case image::ImageFormat::Tiff:
      return "tif";
    default:
      return "bin";
  }
}

}  // namespace

// One slot per embedded texture, none when mTextures is null, so FileFor's bounds check then
// passes every path through unchanged.
ExtractedTextures::ExtractedTextures(const aiScene& scene)
    : scene_(scene), written_(scene.mTextures ? scene.mNumTextures : 0) {}

std::string ExtractedTextures::FileFor(const std::string& path) {
  // A path the scene does not resolve to an embedded texture gives a null texture and comes back
  // unchanged.
  const auto [texture, index] = scene_.GetEmbeddedTextureAndIndex(path.c_str());
  if (!texture || index < 0 || static_cast<std::size_t>(index) >= written_.size()) return path;
  std::string& file = written_[static_cast<std::size_t>(index)];
  // A write that fails leaves the slot empty, so the next request tries again and this one gets
  // the original path.
  if (file.empty()) file = Write(static_cast<unsigned>(index));
  return file.empty() ? path : file;
}

bool ExtractedTextures::MakeFolder() {
  if (folder_) return true;
  // A failed folder is not retried, so later textures skip straight to keeping their paths.
  if (folderFailed_) return false;
  std::error_code ec;
  std::string pattern =
      (std::filesystem::temp_directory_path(ec) / "tessary-import-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder; folder_ is set
  // only after that succeeds.
  if (ec || !::mkdtemp(pattern.data())) {
    folderFailed_ = true;
    return false;
  }
  auto folder = std::make_shared<TemporaryFolder>();
  folder->path = pattern;
  // The trailing separator lets Write append file names directly.
  folderPath_ = pattern + "/";
  folder_ = std::move(folder);
  return true;
}

std::string ExtractedTextures::Write(unsigned index) {
  const aiTexture& texture = *scene_.mTextures[index];
  if (!texture.pcData || texture.mWidth == 0 || !MakeFolder()) return {};
  const std::string stem = folderPath_ + "texture" + std::to_string(index);
  // A height of 0 marks compressed data whose byte count is mWidth.
  if (texture.mHeight == 0) {
    // Compressed image data, mWidth bytes of it, in a file format of its own.
    const auto* data = reinterpret_cast<const unsigned char*>(texture.pcData);
    const std::string file = stem + "." + ExtensionFor(texture, data, texture.mWidth);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return {};
    const bool ok = std::fwrite(data, 1, texture.mWidth, out) == texture.mWidth;
    // A short write or a failed close removes the file, so no truncated image is left behind.
    if (std::fclose(out) != 0 || !ok) {
      std::remove(file.c_str());
      return {};
    }
    return file;
  }
  // Uncompressed texels, rows from the top.
  const std::size_t count = std::size_t(texture.mWidth) * texture.mHeight;
  // Caps the texels at 2^28 before allocating four bytes each. With both sides at least 1, this
  // also keeps each side within int.
  if (count > (std::size_t(1) << 28)) return {};
  image::Pixels pixels;
  pixels.width = static_cast<int>(texture.mWidth);
  pixels.height = static_cast<int>(texture.mHeight);
  pixels.rgba.resize(count * 4);
  // Texel i fills bytes 4i to 4i+3 in red, green, blue, alpha order.
  for (std::size_t i = 0; i < count; ++i) {
    const aiTexel& t = texture.pcData[i];
    pixels.rgba[i * 4 + 0] = t.r;
    pixels.rgba[i * 4 + 1] = t.g;
    pixels.rgba[i * 4 + 2] = t.b;
    pixels.rgba[i * 4 + 3] = t.a;
  }
  const std::string file = stem + ".png";
  return image::WriteImage(pixels, image::ImageFormat::Png, file) ? file : std::string();
}

std::string OwnedFolderPath(const std::shared_ptr<void>& folder) {
  // The cast holds only for holders made by MakeFolder or AdoptFolder, both of which hold a
  // TemporaryFolder.
  return folder ? static_cast<const TemporaryFolder*>(folder.get())->path : std::string();
}

std::shared_ptr<void> AdoptFolder(const std::string& path) {
  // An empty path gives null, so nothing is ever deleted for it.
  if (path.empty()) return nullptr;
  auto folder = std::make_shared<TemporaryFolder>();
  folder->path = path;
  return folder;
}

}  // namespace tessary
