/*
 * Reads, checks, converts and writes texture images in BMP, JPEG, PNG and TIFF; GIF is recognized
 * but never written. A read loads the whole file, picks the decoder from the leading bytes
 * (libtiff for TIFF, stb_image for the rest) and caps the pixel count. It then checks the bytes
 * again for a cut-short or damaged file. Decoded Pixels hold four bytes a pixel. WriteTexture
 * joins both sides: it decodes the source, then either copies its bytes or tints, shrinks and
 * re-encodes the pixels, writing through OpenForWriting and removing a destination it opened when
 * the write fails.
 */
#include "TextureImage.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

#include "tessary/text/Translate.h"

namespace tessary::image {

namespace {

// Quality passed to stb_image_write for JPEG, on its 1 to 100 scale.
constexpr int kJpegQuality = 90;
// Side limit for WriteTexture's reduceSize option; a larger image is halved until both sides fit.
constexpr int kReducedMaxSide = 1024;
// Larger images are refused rather than decoded: 16 777 216 pixels (4096 x
// 4096, 64 MiB decoded). See kMaxTexturePixels in the header.
constexpr std::uint64_t kMaxPixels = kMaxTexturePixels;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only a is lowered, so b must be given in lowercase: "JPG" matches "jpg", but not the other way
// round.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == y; });
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string TooLarge(std::uint64_t width, std::uint64_t height) {
  return Tr("%s x %s pixels is more than the %s a texture may have", width, height, kMaxPixels);
}

enum class ReadStatus { Ok, Missing, Unreadable };

// Missing when nothing is at the path. Unreadable for a non-regular file, a failed open, a failed
// size query or a short read. An empty file is Ok with no bytes.
ReadStatus ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return ReadStatus::Missing;
  if (!std::filesystem::is_regular_file(status)) return ReadStatus::Unreadable;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadStatus::Unreadable;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return ReadStatus::Unreadable;
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    return ReadStatus::Unreadable;
  }
  return ReadStatus::Ok;
}

// Opens the file at `path` for writing, emptied, creating it when nothing is
// there. A link at the path is never followed, and nothing but a regular
// file is opened (a FIFO would block). -1 when it cannot be.
int OpenForWriting(const std::string& path) {
  // There is no O_TRUNC: the file is emptied only after fstat has shown a regular file, so a
  // device or FIFO at the path is never truncated. With O_NONBLOCK, opening a FIFO returns at
  // once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Resumes after partial writes and after EINTR. A write of zero bytes counts as failure, so the
// loop cannot spin.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The descriptor an encoder writes to, and whether every write went through.
struct Sink {
  int fd;
  bool ok = true;
};

// stb_image_write callbacks cannot report errors. The first failed write clears ok and later
// chunks are dropped, so callers check sink.ok as well as the encoder's result.
void WriteToSink(void* context, void* data, int size) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->ok && size > 0) sink->ok = WriteAll(sink->fd, data, static_cast<std::size_t>(size));
}

bool WriteFileBytes(int fd, std::span<const std::uint8_t> bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

// Whether the bytes of an image hold all of it, beyond what the decoder
// checks (it reads past the end of a file as zeros and skips checksums):
// PNG chunks whole with their checksums and an end chunk, a JPEG's end
// marker after its image data, a BMP's pixel rows inside the file.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  // Lookup table for the byte-at-a-time CRC-32 that PNG chunks carry, built on the first call.
  // Inverting on entry and exit lets one call's result be passed back in to continue over more
  // data.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Returns null for a whole image, otherwise a translated reason. Formats other than PNG, JPEG and
// BMP pass unchecked.
const char* IncompleteImage(std::span<const std::uint8_t> bytes) {
  switch (FormatFromBytes(bytes)) {
    case ImageFormat::Png: {
      // Chunks start after the 8-byte signature. Each one is a length, a type, the data and a CRC
      // over type and data: 12 bytes plus the length. Every length is checked against the bytes
      // left, so at never passes the end and the subtractions cannot wrap. Anything after IEND is
      // ignored.
      for (std::size_t at = 8;;) {
        if (bytes.size() - at < 12) return _("the PNG file is cut short");
        const std::uint32_t length = BigEndian32(bytes.data() + at);
        if (length > bytes.size() - at - 12) return _("the PNG file is cut short");
        const std::uint8_t* type = bytes.data() + at + 4;
        if (Crc32(type, length + 4, 0) != BigEndian32(type + 4 + length)) return _("a PNG chunk is damaged");
        at += 12 + std::size_t{length};
        if (std::memcmp(type, "IEND", 4) == 0) return nullptr;
      }
    }
    case ImageFormat::Jpeg: {
      // Inside the image data a 0xFF byte is always followed by 0, so the
      // end marker there is the real one.
      static constexpr std::uint8_t kScan[2] = {0xFF, 0xDA}, kEnd[2] = {0xFF, 0xD9};
      // The end marker is looked for only after the first start-of-scan marker, so an end pair in
      // the header segments cannot pass for it.
      const auto scan = std::search(bytes.begin(), bytes.end(), std::begin(kScan), std::end(kScan));
      if (std::search(scan, bytes.end(), std::begin(kEnd), std::end(kEnd)) == bytes.end())
        return _("the JPEG file is cut short");
      return nullptr;
    }
    case ImageFormat::Bmp: {
      // 30 bytes reach the bits-per-pixel field. The compression field is read only when present
      // and is otherwise taken as 0.
      if (bytes.size() < 30) return _("the BMP file is cut short");
      const std::uint32_t offset = LittleEndian32(bytes.data() + 10);
      const std::uint32_t compression = bytes.size() >= 34 ? LittleEndian32(bytes.data() + 30) : 0;
      const std::int32_t width = static_cast<std::int32_t>(LittleEndian32(bytes.data() + 18));
      const std::int32_t height = static_cast<std::int32_t>(LittleEndian32(bytes.data() + 22));
      const std::uint32_t bits = bytes[28] | (std::uint32_t{bytes[29]} << 8);
      if (compression != 0 && compression != 3) return nullptr;  // run-length: the decoder checks
      // Rows are padded to whole 4-byte words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
      // bytes. Width and height are taken by their size, since a negative height only flips the
      // row order.
      const std::uint64_t row = (std::uint64_t(width < 0 ? -std::int64_t{width} : width) * bits + 31) / 32 * 4;
      const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height);
      if (std::uint64_t{offset} + row * rows > bytes.size()) return _("the BMP file is cut short");
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// Collects libtiff's messages for the warning text instead of letting them
// go to the process's standard error.
int CollectTiffMessage(TIFF*, void* user, const char*, const char* fmt, va_list args) {
  auto* text = static_cast<std::string*>(user);
  char buffer[256];
  // Only the first message is kept, cut to 255 characters.
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  if (text != nullptr && text->empty()) *text = buffer;
  return 1;
}

int IgnoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffHandle {
  TIFF* tif = nullptr;
  ~TiffHandle() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

// The options are needed only for the open and are freed at once. message must outlive the
// returned TIFF, because errors go into it; warnings are dropped.
TIFF* OpenTiff(const std::string& path, const char* mode, std::string& message) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &CollectTiffMessage, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &IgnoreTiffMessage, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), mode, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

// Reads 8-bit RGB or RGBA strips stored top row first, as written below,
// without any conversion. False when the file has another layout.
bool ReadPlainRgbTiff(TIFF* tif, Pixels& out) {
  std::uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, orientation = 0;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  // photometric has no default, so a file without it fails here and takes the converting path.
  if (!TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes)) {
    return false;
  }
  // Four samples count only when the fourth is unassociated alpha, which can be copied as it is.
  const bool plainAlpha = samples == 4 && extraCount == 1 && extraTypes != nullptr &&
                          extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
  if (bits != 8 || planar != PLANARCONFIG_CONTIG || photometric != PHOTOMETRIC_RGB ||
      orientation != ORIENTATION_TOPLEFT || !(samples == 3 || plainAlpha) ||
      TIFFIsTiled(tif)) {
    return false;
  }
  const std::size_t width = static_cast<std::size_t>(out.width);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize64(tif)));
  // The copy below reads width * samples bytes from each scanline.
  if (row.size() < width * samples) return false;
  // Every byte starts at 255. With 3 samples, only bytes 0 to 2 of each 4-byte slot are copied, so
  // RGB pixels come out opaque.
  out.rgba.assign(width * out.height * 4, 255);
  for (int y = 0; y < out.height; ++y) {
    if (TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) != 1) return false;
    std::uint8_t* dst = out.rgba.data() + width * 4 * y;
    for (std::size_t x = 0; x < width; ++x) {
      std::memcpy(dst + 4 * x, row.data() + samples * x, samples);
    }
  }
  return true;
}

// libtiff opens path itself rather than reading the bytes in memory. A missing size tag leaves 0
// and is reported as no pixels.
bool ReadTiff(const std::string& path, Pixels& out, std::string& reason) {
  TiffHandle handle;
  handle.tif = OpenTiff(path, "r", reason);
  if (handle.tif == nullptr) return false;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(handle.tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(handle.tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      std::uint64_t{width} * height > kMaxPixels) {
    reason = width == 0 || height == 0 ? _("the image has no pixels") : TooLarge(width, height);
    return false;
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  // A false result can leave out.rgba partly filled. The conversion below overwrites all of it.
  if (ReadPlainRgbTiff(handle.tif, out)) return true;

  // Any other layout goes through libtiff's RGBA conversion, which
  // premultiplies unassociated alpha.
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  if (!TIFFReadRGBAImageOriented(handle.tif, width, height, raster.data(), ORIENTATION_TOPLEFT,
                                 0)) {
    if (reason.empty()) reason = _("cannot decode the TIFF image");
    return false;
  }
  out.rgba.resize(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    out.rgba[4 * i + 0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    out.rgba[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    out.rgba[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    out.rgba[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return true;
}

// Writes an LZW-compressed 8-bit RGBA TIFF with top-first rows and unassociated alpha: the layout
// ReadPlainRgbTiff reads back without conversion. path only names the file for libtiff.
bool WriteTiff(const Pixels& image, int fd, const std::string& path) {
  // Declared before handle, so it outlives the TIFF that reports into it.
  std::string message;
  TiffHandle handle;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &CollectTiffMessage, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &IgnoreTiffMessage, nullptr);
  // The file stays the caller's: libtiff closes a duplicate.
  const int own = ::dup(fd);
  handle.tif = own >= 0 ? TIFFFdOpenExt(own, path.c_str(), "w", opts) : nullptr;
  TIFFOpenOptionsFree(opts);
  if (handle.tif == nullptr && own >= 0) ::close(own);
  TIFF* tif = handle.tif;
  if (tif == nullptr) return false;
  const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // Each row is copied into row and written from there, so libtiff is never handed a pointer into
  // image.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 4);
  for (int y = 0; ok && y < image.height; ++y) {
    std::memcpy(row.data(), image.rgba.data() + row.size() * static_cast<std::size_t>(y), row.size());
    ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  // TIFFFlush reports a failed final write. TIFFClose, run by handle, returns no result.
  ok = ok && TIFFFlush(tif) == 1;
  return ok;
}

// JPEG has no alpha: transparent parts are laid over white.
std::vector<std::uint8_t> OverWhite(const Pixels& image) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i) {
    const unsigned alpha = image.rgba[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned value = image.rgba[4 * i + c];
      // Blends with rounding. Alpha 0 gives 255 and alpha 255 gives the value. Value 0 at alpha
      // 128 gives (255 * 127 + 127) / 255 = 127.
      rgb[3 * i + c] = static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
    }
  }
  return rgb;
}

bool WriteImageTo(const Pixels& image, ImageFormat format, int fd, const std::string& path) {
  // An empty image, or an rgba size other than 4 * width * height, is refused before any byte is
  // written.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != std::size_t{4} * image.width * image.height) {
    return false;
  }
  Sink sink{fd};
  switch (format) {
    case ImageFormat::Png:
      return stbi_write_png_to_func(&WriteToSink, &sink, image.width, image.height, 4, image.rgba.data(),
                                    image.width * 4) != 0 && sink.ok;
    case ImageFormat::Bmp:
      return stbi_write_bmp_to_func(&WriteToSink, &sink, image.width, image.height, 4, image.rgba.data()) != 0 &&
             sink.ok;
    case ImageFormat::Jpeg: {
      const std::vector<std::uint8_t> rgb = OverWhite(image);
      return stbi_write_jpg_to_func(&WriteToSink, &sink, image.width, image.height, 3, rgb.data(),
                                    kJpegQuality) != 0 && sink.ok;
    }
    case ImageFormat::Tiff:
      return WriteTiff(image, fd, path);
    default:
      return false;
  }
}

// Decodes the image file at path whose bytes are given.
bool DecodeImage(const std::string& path, std::span<const std::uint8_t> bytes, Pixels& out,
                 std::string& warning) {
  std::string reason;
  bool ok = false;
  // stb_image takes an int length, so a file over INT32_MAX bytes is not decoded and gets the
  // warning without a reason.
  if (FormatFromBytes(bytes) == ImageFormat::Tiff) {
    ok = ReadTiff(path, out, reason);
  } else if (bytes.size() <= INT32_MAX) {
    int w = 0, h = 0, channels = 0;
    const int size = static_cast<int>(bytes.size());
    // Reading the header first refuses an oversized image before its pixels are allocated.
    if (stbi_info_from_memory(bytes.data(), size, &w, &h, &channels) &&
        std::uint64_t(w) * std::uint64_t(h) > kMaxPixels) {
      reason = TooLarge(w, h);
    } else {
      std::unique_ptr<stbi_uc, void (*)(void*)> data(
          stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4), &stbi_image_free);
      if (data != nullptr && w > 0 && h > 0) {
        out.width = w;
        out.height = h;
        out.rgba.assign(data.get(), data.get() + std::size_t{4} * w * h);
        ok = true;
      } else {
        const char* why = stbi_failure_reason();
        reason = why != nullptr ? why : _("unknown image format");
      }
    }
  }
  if (ok) {
    // Runs only after a successful decode; its reason turns the success into a failure.
    if (const char* incomplete = IncompleteImage(bytes)) {
      reason = incomplete;
      ok = false;
    }
  }
  if (!ok) {
    warning = reason.empty() ? Tr("texture image %s cannot be decoded", Quoted(path))
                             : Tr("texture image %s cannot be decoded: %s", Quoted(path), reason);
  }
  return ok;
}

}  // namespace

// Only a dot after the last slash or backslash counts, and case is ignored: "a/B.JPEG" gives Jpeg,
// "dir.png/file" gives Unknown.
ImageFormat FormatFromPath(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return ImageFormat::Unknown;
  }
  const std::string_view ext = path.substr(dot + 1);
  if (EqualsIgnoreCase(ext, "bmp")) return ImageFormat::Bmp;
  if (EqualsIgnoreCase(ext, "jpg") || EqualsIgnoreCase(ext, "jpeg")) return ImageFormat::Jpeg;
  if (EqualsIgnoreCase(ext, "png")) return ImageFormat::Png;
  if (EqualsIgnoreCase(ext, "tif") || EqualsIgnoreCase(ext, "tiff")) return ImageFormat::Tiff;
  if (EqualsIgnoreCase(ext, "gif")) return ImageFormat::Gif;
  return ImageFormat::Unknown;
}

ImageFormat FormatFromBytes(std::span<const std::uint8_t> bytes) {
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (StartsWith(bytes, "BM")) return ImageFormat::Bmp;
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return ImageFormat::Gif;
  // Both TIFF byte orders are accepted. These prefixes get length 4 because they hold a zero byte,
  // which would otherwise end the view.
  if (StartsWith(bytes, std::string_view("II*\0", 4)) || StartsWith(bytes, std::string_view("MM\0*", 4))) {
    return ImageFormat::Tiff;
  }
  return ImageFormat::Unknown;
}

// Keeps each pixel's brightness relative to the mean: channel = round(target * luma / mean)
// clamped to 0..255. With mean 100000, a pixel of luma 200000 and red 100 gets red 200. Alpha is
// untouched; an all-black image gets the target everywhere.
void Colorize(Pixels& image, Color color) {
  const std::size_t count = image.rgba.size() / 4;
  if (count == 0) return;
  // Brightness in 1/1000 steps of the usual luma weights.
  auto luma = [&](std::size_t i) {
    return 299u * image.rgba[4 * i] + 587u * image.rgba[4 * i + 1] + 114u * image.rgba[4 * i + 2];
  };
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += luma(i);
  const double mean = static_cast<double>(total) / static_cast<double>(count);
  const std::uint8_t target[3] = {color.red, color.green, color.blue};
  for (std::size_t i = 0; i < count; ++i) {
    const double factor = mean > 0.0 ? luma(i) / mean : 1.0;
    for (int c = 0; c < 3; ++c) {
      const double value = std::round(target[c] * factor);
      image.rgba[4 * i + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  }
}

// Each new pixel is the rounded mean of a 2 x 2 block. Odd sides drop their last row or column:
// width 5 becomes 2, built from columns 0 to 3. A side of 1 repeats its pixel. Example: 3000 x
// 1000 with maxSide 1024 goes to 1500 x 500, then 750 x 250.
void ReduceToFit(Pixels& image, int maxSide) {
  if (maxSide < 1) maxSide = 1;
  while (image.width > maxSide || image.height > maxSide) {
    const int w = std::max(1, image.width / 2), h = std::max(1, image.height / 2);
    std::vector<std::uint8_t> half(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      const int y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
      for (int x = 0; x < w; ++x) {
        const int x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
        for (int c = 0; c < 4; ++c) {
          auto at = [&](int px, int py) {
            return unsigned{image.rgba[(static_cast<std::size_t>(py) * image.width + px) * 4 + c]};
          };
          half[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
              static_cast<std::uint8_t>((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) / 4);
        }
      }
    }
    image.width = w;
    image.height = h;
    image.rgba = std::move(half);
  }
}

bool ReadImage(const std::string& path, Pixels& out, std::string& warning) {
  std::vector<std::uint8_t> bytes;
  switch (ReadFileBytes(path, bytes)) {
    case ReadStatus::Missing:
      warning = Tr("texture image %s does not exist", Quoted(path));
      return false;
    case ReadStatus::Unreadable:
      warning = Tr("texture image %s cannot be read", Quoted(path));
      return false;
    case ReadStatus::Ok:
      break;
  }
  return DecodeImage(path, bytes, out, warning);
}

bool WriteImage(const Pixels& image, ImageFormat format, const std::string& path) {
  const int fd = OpenForWriting(path);
  if (fd < 0) return false;
  const bool ok = WriteImageTo(image, format, fd, path);
  // A failed close makes the write fail too.
  return ::close(fd) == 0 && ok;
}

// Every failure sets warning, and WriteStatus tells the kinds apart.
WriteStatus WriteTexture(const std::string& source, const std::string& destination,
                         const WriteOptions& options, std::string& warning) try {
  const ImageFormat target = FormatFromPath(destination);
  if (target == ImageFormat::Unknown || target == ImageFormat::Gif) {
    warning = Tr("texture %s has an extension that is not bmp, jpg, png or tif", Quoted(destination));
    return WriteStatus::UnsupportedFormat;
  }
  std::vector<std::uint8_t> bytes;
  switch (ReadFileBytes(source, bytes)) {
    case ReadStatus::Missing:
      warning = Tr("texture image %s does not exist", Quoted(source));
      return WriteStatus::SourceMissing;
    case ReadStatus::Unreadable:
      warning = Tr("texture image %s cannot be read", Quoted(source));
      return WriteStatus::SourceUnreadable;
    case ReadStatus::Ok:
      break;
  }

  // Every image is decoded whole, also one copied as it is: a file that
  // only starts like an image is not passed on as one.
  Pixels pixels;
  if (!DecodeImage(source, bytes, pixels, warning)) return WriteStatus::SourceUnreadable;
  // The bytes are copied only when nothing would change them: no tint, content already in the
  // target format (judged by the bytes, not the name), and no reduction due. A 2048-wide PNG
  // written to .png with reduceSize is re-encoded.
  const bool copyBytes = !options.tint && FormatFromBytes(bytes) == target &&
                         !(options.reduceSize && (pixels.width > kReducedMaxSide || pixels.height > kReducedMaxSide));

  const int fd = OpenForWriting(destination);
  if (fd < 0) {
    warning = Tr("texture %s cannot be written: %s", Quoted(destination), std::strerror(errno));
    return WriteStatus::WriteFailed;
  }
  bool written = false;
  try {
    if (copyBytes) {
      // The buffer that is not written is freed before writing, so only one copy of the image
      // stays held.
      pixels = {};
      written = WriteFileBytes(fd, bytes);
    } else {
      bytes = {};
      if (options.tint) Colorize(pixels, *options.tint);
      if (options.reduceSize) ReduceToFit(pixels, kReducedMaxSide);
      written = WriteImageTo(pixels, target, fd, destination);
    }
  } catch (const std::exception&) {
    written = false;
  }
  written = ::close(fd) == 0 && written;
  if (!written) {
    // The file this call opened; a part of an image is no image.
    ::unlink(destination.c_str());
    warning = Tr("texture %s cannot be written", Quoted(destination));
    return WriteStatus::WriteFailed;
  }
  return WriteStatus::Ok;
} catch (const std::exception&) {
  // Reached from throws outside the inner block, such as a failed allocation while reading or
  // decoding. Any file this call opened has been closed and removed by then.
  warning = Tr("texture %s cannot be written: out of memory", Quoted(destination));
  return WriteStatus::WriteFailed;
}

}  // namespace tessary::image
