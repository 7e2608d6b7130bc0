// Texture images stored inside an imported file (a .glb's buffers, an FBX's
// embedded media), written out as image files so that the texture writer
// reads them like any other texture file.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct aiScene;

namespace tessary {

class ExtractedTextures {
 public:
  explicit ExtractedTextures(const aiScene& scene);
  ExtractedTextures(const ExtractedTextures&) = delete;
  ExtractedTextures& operator=(const ExtractedTextures&) = delete;

  // The file to use for a texture path as a material gives it: for an
  // embedded texture ("*<index>", or the name the file gave the embedded
  // image) the written image file, made on first use; any other path as it
  // is. Should the image not be written (no space, no temporary folder), the
  // path stays as given, and exporting later reports the texture missing.
  std::string FileFor(const std::string& path);

  // The folder of the written files; it is removed, with its files, when the
  // last holder lets go of it. Null when nothing was written.
  std::shared_ptr<void> Folder() const { return folder_; }

 private:
  bool MakeFolder();
  std::string Write(unsigned index);

  const aiScene& scene_;
  std::shared_ptr<void> folder_;
  std::string folderPath_;  // with a trailing separator
  bool folderFailed_ = false;
  std::vector<std::string> written_;  // per embedded texture: file, or empty
};

// The path of a folder that Folder() gave; empty for null.
std::string OwnedFolderPath(const std::shared_ptr<void>& folder);

// Takes over a folder of written textures (one made by an import in another
// process): removed, with its files, when the last holder lets go of it.
std::shared_ptr<void> AdoptFolder(const std::string& path);

}  // namespace tessary
