// How many shapes a written VRML document holds, counted up to a bound.
#pragma once

#include <cstddef>
#include <string>

// The number of lines of the document at `output` that begin with
// "Shape {", counting no further than `atMost` (the rest of the document is
// then not read). The file is read `piece` bytes at a time. 0 when it cannot
// be read.
std::size_t CountShapes(const std::string& output, std::size_t atMost, std::size_t piece = std::size_t{4} << 20);
