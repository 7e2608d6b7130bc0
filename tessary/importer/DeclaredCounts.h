// Checks made on a file before the import library reads it. The library
// trusts the counts a file declares and allocates for them before it reads
// what they count, and some of its readers never get past a value they
// cannot read: a damaged or hostile file of a few hundred bytes could make
// it take gigabytes, and minutes, before the import's memory limit stops it.
// Each check reads the file once, in a bounded working memory, and refuses
// a count that the file's own bytes cannot hold.
#pragma once

#include <cstdint>
#include <string>

namespace tessary {

// The problem with the header of the PLY file at path, of `fileSize` bytes:
// one the library would read past its own buffers on (a repeated element, a
// line it does not know), or an element count the rest of the file cannot
// hold (counting the fewest bytes each element takes: its binary values, or
// a character and a separator per value in text), or, walking the body, a
// list whose count the rest of the file cannot hold. Empty for a sound file.
std::string PlyHeaderProblem(const std::string& path, std::uint64_t fileSize);

// The problem with the binary STL file at path: a triangle count that needs
// more than the file's `fileSize` bytes (84 bytes of header and count, 50 per
// triangle). A text STL (one starting with "solid") and a file shorter than
// the header have none here.
std::string StlCountProblem(const std::string& path, std::uint64_t fileSize);

// The problem with the binary glTF file at path: a length in its header
// (the whole file's, or its first chunk's) beyond its `fileSize` bytes; the
// library allocates, and clears, that much before it reads it. A file that
// does not start with "glTF" has none here.
std::string GlbLengthProblem(const std::string& path, std::uint64_t fileSize);

// Whether the head of the file at path says it is a COLLADA document.
bool LooksLikeCollada(const std::string& path);

// The problem with the COLLADA document at path, of `fileSize` bytes, read
// once as the library's XML parser sees it (mapped, not copied):
// - an index list (<p>, <h>, <v>) holding anything but whole numbers (and
//   in <p> and <h>, any but 0 to 4294967295), or a
//   <vcount> anything but whole numbers of 0 or more (the library's reader
//   stops at such a value and reads it again, for ever);
// - an array (<float_array> and the like) or an <accessor> (its count times
//   its stride) that declares more values than the file's bytes can hold
//   (a character and a separator each);
// - a primitive (<triangles>, <polylist>, ...) or <vertex_weights> whose
//   count, <vcount> and input offsets call for more indices than that;
// - entities declared by the document itself (COLLADA has none; they could
//   make a few bytes expand without bound).
// Each names the element and its line. Empty when the document has none of
// these; what else is wrong with it the library tells.
std::string ColladaCountProblem(const std::string& path, std::uint64_t fileSize);

// The same for each COLLADA document in the zipped COLLADA file (".zae") at
// path, named before its problem ("scene.dae: the index list ..."), and a
// document that unpacks to more than `mostBytes` (by the size the archive
// declares, or as it is unpacked).
std::string ZaeCountProblem(const std::string& path, std::uint64_t mostBytes);

}  // namespace tessary
