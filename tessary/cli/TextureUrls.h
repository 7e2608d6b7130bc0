// The texture files a written VRML document refers to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The first name of every url field of the document at `output` (url "name"
// or url ["name" ...]), each once, in order of first appearance. The file is
// read `piece` bytes at a time. Empty when it cannot be read.
std::vector<std::string> ReferencedTextures(const std::string& output, std::size_t piece = std::size_t{4} << 20);

// Whether `text` names the file `name` as a whole ("a.png" is not named by
// "data.png" nor by "a.png2").
bool NamesFile(std::string_view text, std::string_view name);
