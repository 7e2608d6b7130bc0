// The formats of the command-line host: the model formats it reads, and
// what an output's name asks it to write.
#pragma once

#include <string>
#include <vector>

struct ReadFormat {
  std::string extensions;  // "obj" or "gltf glb", lower case, without dots
  std::string name;
};

// Every model format the host reads: its own, then those of the import
// library, in the library's order.
std::vector<ReadFormat> ReadableFormats();

enum class OutputKind {
  kVrml,      // .wrl, .vrml, or a name without an extension
  kGzip,      // .wrz, .wrl.gz: the VRML document gzip-compressed
  kRefused,   // any other extension (.x3d, .obj, .txt, ...)
};

// What the name of `output` asks for, by its extension in any letter case.
// `extension` is set to the extension found (".x3d"), for the message.
OutputKind KindOfOutput(const std::string& output, std::string& extension);
