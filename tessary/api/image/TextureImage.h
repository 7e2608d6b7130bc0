// Texture image files: format detection, colourisation and writing a texture
// in the format its destination path names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::image {

// The most pixels a texture image may have (4096 x 4096, or any other shape
// of as many): a larger one is refused before it is decoded, with a warning
// that names it, so that one image cannot take the export's time and memory.
// Decoded, an image this large takes 64 MiB.
constexpr std::uint64_t kMaxTexturePixels = std::uint64_t{4096} * 4096;

enum class ImageFormat { Unknown, Bmp, Jpeg, Png, Tiff, Gif };

// The format a path's extension names, ignoring case: bmp, jpg or jpeg,
// png, tif or tiff, gif. Unknown for anything else or no extension.
ImageFormat FormatFromPath(std::string_view path);

// The format the leading bytes of an image file show; Unknown when none of
// the above.
ImageFormat FormatFromBytes(std::span<const std::uint8_t> bytes);

// An 8-bit RGBA image, rows top to bottom.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 4 * width * height bytes
};

struct Color {
  std::uint8_t red, green, blue;
};

// Colourises an image: every pixel takes the colour, scaled by how bright the
// pixel is compared with the image's mean brightness, so the image's mean
// colour becomes the colour and its light and dark pattern stays. An image
// that is black throughout becomes the plain colour. Alpha is kept.
void Colorize(Pixels& image, Color color);

// Halves the image (2 x 2 box filter) until neither side exceeds maxSide.
void ReduceToFit(Pixels& image, int maxSide);

enum class WriteStatus {
  Ok,
  SourceMissing,         // the source file does not exist
  SourceUnreadable,      // the source cannot be read or decoded
  UnsupportedFormat,     // the destination extension is none of bmp, jpg, png, tif
  WriteFailed            // the destination could not be written
};

struct WriteOptions {
  std::optional<Color> tint;  // colourise with this colour
  bool reduceSize = false;    // halve while a side exceeds 1024 pixels
};

// Writes the image file at source to destination, in the format the
// destination's extension names (bmp, jpg/jpeg, png, tif/tiff). The source
// is always decoded whole (bmp, gif, jpeg, png, tiff and the other formats
// the decoder knows; a PNG's checksums, a JPEG's end marker and a BMP's rows
// are checked too), and refused when it is not or has more than
// kMaxTexturePixels. When it already has that format and needs no change,
// its bytes are copied unchanged; otherwise it is encoded again.
// The destination is opened as a regular file without following a link.
//
// On failure, warning gets a one-line English text naming the file and the
// reason, and no partial destination file is left behind. Never throws.
WriteStatus WriteTexture(const std::string& source, const std::string& destination,
                         const WriteOptions& options, std::string& warning);

// Decodes an image file. False, with a reason in warning, when it cannot.
bool ReadImage(const std::string& path, Pixels& out, std::string& warning);

// Encodes an image in the given format (Bmp, Jpeg, Png or Tiff) at path,
// never through a link.
bool WriteImage(const Pixels& image, ImageFormat format, const std::string& path);

}  // namespace tessary::image
