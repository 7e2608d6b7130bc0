/*
 * Re-reads a COLLADA file with a streaming libxml reader to recover each camera's optics and the
 * scene nodes that place them. During one pass it fills a map of camera id to raw optics and a
 * list of node name and camera id pairs, tracking open nodes on a stack. Only after the whole
 * document reads without error are the pairs resolved, each one turned into a CameraNote stored
 * under its node name in settings.cameras. Parse failures and exceptions leave the scene's
 * existing figures in place.
 */
#include "ColladaCameras.h"

#include <assimp/scene.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

namespace tessary {

namespace {

struct Optics {
  std::string name;
  bool orthographic = false;
  // Holds the text of any non-empty element inside the camera, keyed by its local name; the first
  // value read for a name wins.
  std::map<std::string, double, std::less<>> values;  // xfov, yfov, aspect_ratio, xmag, ymag
};

std::string XmlAttribute(xmlTextReaderPtr reader, const char* name) {
  xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

double ToNumber(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data() && std::isfinite(value) ? value : 0;
}

// A missing key reads as 0, which fails every positive test, so the matching note field keeps its
// default.
ConversionSettings::CameraNote NoteOf(const Optics& optics) {
  ConversionSettings::CameraNote note;
  note.name = optics.name;
  const auto value = [&](std::string_view key) {
    const auto it = optics.values.find(key);
    return it == optics.values.end() ? 0.0 : it->second;
  };
  const double aspect = value("aspect_ratio");
  if (optics.orthographic) {
    // The magnifications are half the view's width and height.
    if (value("ymag") > 0)
      note.viewHeight = 2 * value("ymag");
    else if (value("xmag") > 0)
      note.viewHeight = 2 * value("xmag") / (aspect > 0 ? aspect : 1);
    return note;
  }
  const double degrees = std::numbers::pi / 180;
  if (value("yfov") > 0 && value("yfov") < 180)
    note.verticalAngle = value("yfov") * degrees;
  else if (value("xfov") > 0 && value("xfov") < 180 && aspect > 0)
    note.verticalAngle = 2 * std::atan(std::tan(value("xfov") * degrees / 2) / aspect);
  return note;
}

}  // namespace

namespace {

void Note(const std::string& path, ConversionSettings& settings) {
  // NONET stops the parser fetching network resources; errors and warnings are not printed.
  const std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
      xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeTextReader);
  if (!reader) return;
  std::map<std::string, Optics> cameras;                          // by id
  std::vector<std::pair<std::string, std::string>> placed;       // node name, camera id
  std::vector<std::string> nodes;                                 // names, outermost first
  // Points into the map; std::map keeps element addresses stable when more cameras are inserted.
  Optics* camera = nullptr;
  std::string element;  // the element whose text is read
  int status = 0;
  while ((status = xmlTextReaderRead(reader.get())) == 1) {
    const int type = xmlTextReaderNodeType(reader.get());
    const char* local = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()));
    const std::string_view name = local ? local : "";
    if (type == XML_READER_TYPE_ELEMENT) {
      const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
      // Cleared at every start tag so that text is credited only to the element that opened last.
      element.clear();
      if (name == "node" && !empty) {
        // Named as the reader names it: by its name, else by its id.
        std::string own = XmlAttribute(reader.get(), "name");
        // Empty node elements get no end tag, so they are never pushed.
        nodes.push_back(own.empty() ? XmlAttribute(reader.get(), "id") : own);
      } else if (name == "instance_camera" && !nodes.empty()) {
        std::string url = XmlAttribute(reader.get(), "url");
        // Only same-document references such as "#cam1" are kept; they are resolved after the
        // pass, so a camera may be defined after its use.
        if (!url.empty() && url[0] == '#') placed.emplace_back(nodes.back(), url.substr(1));
      } else if (name == "camera" && !empty) {
        // Repeated ids share one entry, and a camera without an id is stored under the empty
        // string.
        camera = &cameras[XmlAttribute(reader.get(), "id")];
        camera->name = XmlAttribute(reader.get(), "name");
      } else if (camera && name == "orthographic") {
        camera->orthographic = true;
      } else if (camera && !empty) {
        element = name;
      }
    } else if (type == XML_READER_TYPE_TEXT && camera && !element.empty()) {
      const char* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader.get()));
      if (value && !camera->values.count(element)) camera->values[element] = ToNumber(value);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      element.clear();
      if (name == "node" && !nodes.empty()) nodes.pop_back();
      if (name == "camera") camera = nullptr;
    }
  }
  // A result of -1 from the reader means a parse error.
  if (status != 0) return;  // not well-formed: the reader's figures stand
  for (const auto& [node, id] : placed) {
    const auto it = cameras.find(id);
    // emplace keeps the first camera recorded for a node name.
    if (it != cameras.end()) settings.cameras.emplace(node, NoteOf(it->second));
  }
}

}  // namespace

void NoteColladaCameras(const std::string& path, const aiScene& scene, ConversionSettings& settings) {
  // Skips the second parse when the importer found no cameras.
  if (!scene.mCameras || scene.mNumCameras == 0) return;
  // What cannot be read leaves the reader's figures.
  try {
    Note(path, settings);
  } catch (const std::exception&) {
  }
}

}  // namespace tessary
