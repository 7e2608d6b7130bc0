#include "ModelImporter.h"

#include "ColladaCameras.h"
#include "DeclaredCounts.h"
#include "ExtractedTextures.h"
#include "GltfScene.h"
#include "ModelFolder.h"
#include "ModelLoader.h"
#include "PlainPly.h"
#include "PlyFaceColours.h"
#include "SceneConverter.h"
#include "tessary/text/Translate.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

// The vertices ("v" lines) of an OBJ file, and those of them that give a
// colour (six numbers: x y z r g b).
struct ObjVertexCount {
  std::uint64_t all = 0, coloured = 0;
};
ObjVertexCount CountObjVertices(const std::string& path) {
  ObjVertexCount count;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[0] != 'v' || (line[1] != ' ' && line[1] != '\t')) continue;
    ++count.all;
    std::size_t numbers = 0;
    for (std::size_t at = 1; at < line.size();) {
      at = line.find_first_not_of(" \t\r", at);
      if (at == std::string::npos) break;
      ++numbers;
      at = line.find_first_of(" \t\r", at);
    }
    count.coloured += numbers == 6;
  }
  return count;
}

std::string LowerExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The unit of a length given in metres, when it is one the model knows.
std::optional<TSModelUnits> UnitOfMeters(double meters) {
  static constexpr std::pair<double, TSModelUnits> kUnits[] = {{0.0254, TSModelUnits_Inches},
                                                               {0.3048, TSModelUnits_Feet},
                                                               {0.001, TSModelUnits_Millimeters},
                                                               {0.01, TSModelUnits_Centimeters},
                                                               {1.0, TSModelUnits_Meters}};
  for (const auto& [size, unit] : kUnits)
    if (std::abs(meters - size) <= 1e-6 * size) return unit;
  return std::nullopt;
}

// The length of the unit a COLLADA document declares for itself, in metres:
// the "meter" attribute of the <unit> in its leading <asset>. Zero when the
// document gives none.
double ColladaUnitMeters(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t asset = head.find("<asset");
  const std::size_t assetEnd = head.find("</asset>", asset);
  if (asset == std::string::npos || assetEnd == std::string::npos) return 0;
  const std::size_t unit = head.find("<unit", asset);
  if (unit == std::string::npos || unit > assetEnd) return 0;
  const std::size_t tagEnd = head.find('>', unit);
  // The attribute itself, not the end of name="centimeter".
  std::size_t meter = unit + 5;
  do {
    meter = head.find("meter", meter + 1);
  } while (meter != std::string::npos && meter < tagEnd &&
           !std::isspace(static_cast<unsigned char>(head[meter - 1])));
  if (meter == std::string::npos || meter > tagEnd) return 0;
  meter = head.find_first_not_of(" \t\r\n", meter + 5);
  if (meter == std::string::npos || meter > tagEnd || head[meter] != '=') return 0;
  meter = head.find_first_not_of(" \t\r\n", meter + 1);
  if (meter == std::string::npos || meter > tagEnd || (head[meter] != '"' && head[meter] != '\''))
    return 0;
  double value = 0;
  const char* first = head.data() + meter + 1;
  const auto [end, ec] = std::from_chars(first, head.data() + tagEnd, value);
  return ec == std::errc() && end != first && value > 0 && std::isfinite(value) ? value : 0;
}

// Whether a COLLADA document says it is drawn with +z up (the <up_axis> of
// its leading <asset>).
bool ColladaZUp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t assetEnd = head.find("</asset>");
  const std::size_t axis = head.find("<up_axis>");
  if (assetEnd == std::string::npos || axis == std::string::npos || axis > assetEnd) return false;
  const std::size_t value = head.find_first_not_of(" \t\r\n", axis + 9);
  return value != std::string::npos && head.compare(value, 4, "Z_UP") == 0;
}

// The centimetres per unit an FBX file gives in its metadata; zero for none.
double FbxUnitCentimeters(const aiScene& scene) {
  if (!scene.mMetaData) return 0;
  double d = 0;
  float f = 0;
  if (scene.mMetaData->Get("UnitScaleFactor", d)) return d > 0 && std::isfinite(d) ? d : 0;
  if (scene.mMetaData->Get("UnitScaleFactor", f)) return f > 0 && std::isfinite(f) ? f : 0;
  return 0;
}

// A reader that keeps asking for more at the end of a file it finds cut
// short would never return; after this many reads in a row that deliver
// nothing, the read fails instead, and the import library reports it.
constexpr int kMaxEmptyReads = 1000;

class GuardedStream : public Assimp::IOStream {
 public:
  explicit GuardedStream(Assimp::IOStream* inner) : inner_(inner) {}
  ~GuardedStream() override { delete inner_; }

  size_t Read(void* buffer, size_t size, size_t count) override {
    const size_t got = inner_->Read(buffer, size, count);
    if (got == 0 && size != 0 && count != 0) {
      if (++emptyReads_ > kMaxEmptyReads) throw std::runtime_error(_("the file ends too early"));
    } else {
      emptyReads_ = 0;
    }
    return got;
  }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    return inner_->Write(buffer, size, count);
  }
  aiReturn Seek(size_t offset, aiOrigin origin) override { return inner_->Seek(offset, origin); }
  size_t Tell() const override { return inner_->Tell(); }
  size_t FileSize() const override { return inner_->FileSize(); }
  void Flush() override { inner_->Flush(); }

 private:
  Assimp::IOStream* inner_;
  int emptyReads_ = 0;
};

class GuardedIOSystem : public Assimp::DefaultIOSystem {
 public:
  // `model` is the model file as the import library is given it; the files
  // it names are read only from its folder and below.
  GuardedIOSystem(const std::string& model, const std::filesystem::path& folder,
                  std::vector<std::string>& warnings)
      : model_(model), folder_(folder), warnings_(warnings) {}

  // Files the model names (a material library, say) are read only when they
  // are regular files: opening a FIFO would wait for ever (the library's own
  // test for a file opens it too).
  static bool Regular(const char* file) {
    struct stat info {};
    return file != nullptr && ::stat(file, &info) == 0 && S_ISREG(info.st_mode);
  }
  // Only a file the library goes on to open is told (it also asks after
  // names it makes up itself).
  bool Exists(const char* file) const override { return Allowed(file, false) && Regular(file); }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (!Allowed(file, true) || !Regular(file)) return nullptr;
    Assimp::IOStream* inner = DefaultIOSystem::Open(file, mode);
    return inner ? new GuardedStream(inner) : nullptr;
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

 private:
  bool Allowed(const char* file, bool tell) const {
    if (file == nullptr) return false;
    if (model_ == file || InsideFolder(folder_, file)) return true;
    if (!tell) return false;
    // Told once per file, however the library spells it.
    std::error_code ec;
    if (refused_.insert(ResolvedPath(file, ec).string()).second)
      warnings_.push_back(Tr("the model names %s, which lies outside the model's folder; it was not read", file));
    return false;
  }

  std::string model_;
  std::filesystem::path folder_;
  std::vector<std::string>& warnings_;
  mutable std::set<std::string> refused_;
};

// The import library's message, as one line.
std::string Reason(const char* message) {
  std::string text = message ? message : "";
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The library passes on the standard library's message when an allocation
  // fails, which in practice means the file declares more than it holds.
  if (text == "std::bad_alloc")
    return _("out of memory: the file declares more data than memory can hold (a damaged header?)");
  return text.empty() ? std::string(_("the import library cannot read it")) : text;
}

// Reads the file with the import library; null, with the reason in error,
// when it cannot.
std::unique_ptr<aiScene> ReadWithLibrary(const std::string& path, const std::filesystem::path& folder,
                                         std::vector<std::string>& warnings, std::string& error) {
  Assimp::Importer importer;
  importer.SetIOHandler(new GuardedIOSystem(path, folder, warnings));  // the importer owns it
  // Coordinates stay as the file has them: no turning to another up axis.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
  // Node and camera names as the modeller showed them, not the XML ids.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
  // A file without meshes (only cameras, lights or a skeleton) stays without:
  // no made-up spikes and octahedra along its nodes.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
  // Only checking: polygons stay polygons and vertices stay unshared until
  // the converter welds them by position.
  if (!importer.ReadFile(path, aiProcess_ValidateDataStructure)) {
    // A file no reader is meant for fails in whichever reader guessed at its
    // contents last; say what it is instead of what that reader missed.
    const std::string ext = LowerExtension(path);
    if (ext.empty() || !importer.IsExtensionSupported("." + ext)) {
      error = ext.empty() ? Tr("%s: the format is not supported: its contents match none of the model formats "
                               "read (tessary formats lists them)",
                               path)
                          : Tr("%s: the format is not supported: \".%s\" files are not among the model formats "
                               "read (tessary formats lists them)",
                               path, ext);
      return {};
    }
    error = Tr("%s: %s", path, Reason(importer.GetErrorString()));
    // The files it could not do without may be ones it was not let read.
    for (const std::string& warning : warnings) error += "; " + warning;
    return {};
  }
  return std::unique_ptr<aiScene>(importer.GetOrphanedScene());
}

std::unique_ptr<Model> Import(const std::string& path, std::string& error, std::vector<std::string>& warnings,
                              LibrarySceneAfterImport after) {
  // Only a regular file: a FIFO or a device would block the import library
  // for ever, or feed it without end.
  std::uint64_t fileSize = 0;
  const int probe = OpenRegularFile(path, fileSize, error);
  if (probe < 0) return nullptr;
  ::close(probe);
  if (fileSize > kMaxModelFileBytes) {
    error = Tr("%s: the file holds %s bytes; files larger than 4 GiB (%s bytes) are not imported", path, fileSize,
               kMaxModelFileBytes);
    return nullptr;
  }

  // Counts the file declares beyond what it can hold, and lists the import
  // library would never get past, are refused before it reads them.
  const std::string ext = LowerExtension(path);
  std::string problem;
  if (ext == "ply") problem = PlyHeaderProblem(path, fileSize);
  if (ext == "stl") problem = StlCountProblem(path, fileSize);
  if (ext == "glb" || ext == "gltf") problem = GlbLengthProblem(path, fileSize);
  if (ext == "zae") {
    // The library unpacks a document whole and parses it: one document may
    // take a quarter of the memory the import has, and no more than a file.
    std::uint64_t mostBytes = kMaxModelFileBytes;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      mostBytes = std::min<std::uint64_t>(mostBytes, limit.rlim_cur / 4);
    problem = ZaeCountProblem(path, mostBytes);
  }
  if (ext == "dae" || (ext != "ply" && ext != "stl" && ext != "zae" && LooksLikeCollada(path)))
    problem = ColladaCountProblem(path, fileSize);
  if (!problem.empty()) {
    error = Tr("%s: %s", path, problem);
    return nullptr;
  }

  const std::size_t slash = path.find_last_of('/');
  const std::string folderText = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::error_code ec;
  const std::filesystem::path folder = ResolvedPath(folderText.empty() ? "." : folderText, ec);
  if (ec) {
    error = Tr("%s: cannot resolve the model's folder (%s)", path, ec.message());
    return nullptr;
  }
  // The commonest binary PLY files are read by the importer's own reader,
  // all others by the import library.
  std::unique_ptr<PlainPly> plain = ext == "ply" ? ReadPlainPly(path) : nullptr;
  std::unique_ptr<aiScene> read;
  if (!plain) {
    read = ReadWithLibrary(path, folder, warnings, error);
    if (!error.empty()) return nullptr;
  }
  aiScene* scene = plain ? plain->scene.get() : read.get();
  if (!scene || !scene->mRootNode) {
    error = Tr("%s: the file holds no scene", path);
    return nullptr;
  }

  ConversionSettings settings;
  if (plain) {
    settings.flatMesh = scene->mMeshes[0];
    settings.flatFaces = &plain->faces;
  }
  // The import library leaves a PLY file's face colours out.
  std::vector<std::uint8_t> faceColours;
  if (plain && !plain->faceColours.empty()) {
    settings.faceColourMesh = scene->mMeshes[0];
    settings.faceColours = plain->faceColours.data();
  } else if (ext == "ply" && !plain) {
    std::string problem;
    if (!ReadPlyFaceColours(path, faceColours, problem)) {
      warnings.push_back(Tr("the faces' own colours were left out: %s", problem));
    } else if (!faceColours.empty()) {
      if (scene->mNumMeshes == 1 && std::size_t{scene->mMeshes[0]->mNumFaces} * 4 == faceColours.size()) {
        settings.faceColourMesh = scene->mMeshes[0];
        settings.faceColours = faceColours.data();
      } else {
        warnings.push_back(_("the faces' own colours were left out: the file's faces did not come back from "
                             "the import library one for one"));
      }
    }
  }
  if (ext == "ply" && !plain && scene->mNumMeshes > 0 && scene->mMeshes[0]->mColors[0] == nullptr) {
    if (const std::string names = PlyVertexColourNames(path); !names.empty())
      warnings.push_back(Tr("the vertices' colours (%s) were left out: the import library reads only the "
                            "channels named red, green, blue and alpha (or r, g, b and a)",
                            names));
  }
  // The library keeps the colours of an OBJ file's vertices in one list of
  // their own: when only some vertices give one, the list is shorter, and
  // each vertex would take another's colour.
  if (ext == "obj" && std::any_of(scene->mMeshes, scene->mMeshes + scene->mNumMeshes,
                                  [](const aiMesh* m) { return m->mColors[0] != nullptr; })) {
    if (const ObjVertexCount count = CountObjVertices(path); count.coloured < count.all) {
      for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        delete[] scene->mMeshes[m]->mColors[0];
        scene->mMeshes[m]->mColors[0] = nullptr;
      }
      warnings.push_back(TrN("the vertices' colours were left out: only %s vertex of %s gives one, and the import "
                             "library cannot tell which",
                             "the vertices' colours were left out: only %s vertices of %s give one, and the import "
                             "library cannot tell which",
                             count.coloured, count.coloured, count.all));
    }
  }
  settings.pointsFinerThanSingle = !(ext == "gltf" || ext == "glb" || ext == "stl" || ext == "ply" || ext == "3ds");
  if (ext == "stl") {
    settings.normalsShowSmoothing = false;  // one facet normal per triangle
  } else if (ext == "gltf" || ext == "glb") {
    settings.units = TSModelUnits_Meters;  // glTF is in metres by definition
    MendGltfScene(path, *scene, settings);
  } else if (ext == "dae") {
    // The reader scales the root to metres; the model keeps the file's own
    // numbers and names their unit instead.
    if (const double meters = ColladaUnitMeters(path); meters > 0) {
      const float undo = static_cast<float>(1.0 / meters);
      aiMatrix4x4 scale;
      aiMatrix4x4::Scaling(aiVector3D(undo, undo, undo), scale);
      scene->mRootNode->mTransformation = scene->mRootNode->mTransformation * scale;
      settings.units = UnitOfMeters(meters);
    }
    settings.zUp = ColladaZUp(path);
    NoteColladaCameras(path, *scene, settings);
  } else if (ext == "fbx") {
    if (const double centimeters = FbxUnitCentimeters(*scene); centimeters > 0)
      settings.units = UnitOfMeters(centimeters / 100);
  }

  auto model = std::make_unique<Model>();
  ExtractedTextures textures(*scene);
  if (!ConvertScene(*scene, settings, textures, *model, error, warnings)) {
    error = Tr("%s: %s", path, error);
    return nullptr;
  }
  // Faces without a material show the model's default colour on both sides:
  // the file gave them one look, and knows no back colour.
  model->rendering.faceBackColor = model->rendering.faceFrontColor;
  model->ownedFiles = textures.Folder();
  model->folder = folderText;
  const std::string extracted = OwnedFolderPath(model->ownedFiles);
  DropTexturesOutsideFolder(*model, extracted.empty() ? extracted : extracted + "/", warnings);
  if (after == LibrarySceneAfterImport::LeftToProcessEnd) (void)read.release(), (void)plain.release();
  return model;
}

}  // namespace

bool IsOwnModelPath(std::string_view path) { return LowerExtension(path) == "tsym"; }

std::unique_ptr<Model> ImportModelFile(const std::string& path, std::string& error) {
  std::vector<std::string> warnings;
  return ImportModelFile(path, error, warnings);
}

std::unique_ptr<Model> ImportModelFile(const std::string& path, std::string& error,
                                       std::vector<std::string>& warnings, LibrarySceneAfterImport scene) {
  try {
    return Import(path, error, warnings, scene);
  } catch (const std::bad_alloc&) {
    error = Tr("%s: out of memory", path);
  } catch (const std::exception& e) {
    error = Tr("%s: %s", path, Reason(e.what()));
  } catch (...) {
    error = Tr("%s: the import library failed", path);
  }
  return nullptr;
}

}  // namespace tessary
