#include "support/TextFile.h"

namespace ostra::utils {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Number of bytes at the end of `bytes` that begin a UTF-8 sequence without
// completing it (0 when the text ends on a character boundary).
std::size_t IncompleteTail(const std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    std::size_t length = 1;
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

CTextFile::~CTextFile() { Close(); }

void CTextFile::Close() {
  if (stream != nullptr) {
    std::fclose(stream);
    stream = nullptr;
  }
  bufferPos = 0;
  bufferEnd = 0;
  carry.clear();
  carryPos = 0;
}

bool CTextFile::Fill() {
  if (stream == nullptr) return false;
  if (buffer.size() != kBufferSize) buffer.resize(kBufferSize);
  bufferPos = 0;
  bufferEnd = std::fread(buffer.data(), 1, buffer.size(), stream);
  return bufferEnd > 0;
}

int CTextFile::NextByte() {
  if (carryPos < carry.size()) return static_cast<unsigned char>(carry[carryPos++]);
  if (bufferPos == bufferEnd && !Fill()) return -1;
  return buffer[bufferPos++];
}

int CTextFile::PeekByte() {
  if (carryPos < carry.size()) return static_cast<unsigned char>(carry[carryPos]);
  if (bufferPos == bufferEnd && !Fill()) return -1;
  return buffer[bufferPos];
}

void CTextFile::PutBack(const char* bytes, std::size_t count) {
  carry.erase(0, carryPos);
  carry.insert(0, bytes, count);
  carryPos = 0;
}

bool CTextFile::Open(const ostra_ustring& path) {
  Close();
  encoding = kNoMark;
  hasMark = false;
  bigEndian = false;
  if (path.empty()) return false;
  stream = std::fopen(Utf16ToUtf8(path).c_str(), "rb");
  if (stream == nullptr) return false;

  const int b0 = NextByte();
  const int b1 = NextByte();
  const unsigned unit = static_cast<unsigned>(b0) | (static_cast<unsigned>(b1) << 8);
  if (b0 < 0 || b1 < 0 || unit == 0xFFFF) {
    Close();
    return false;
  }
  if (unit == 0xFEFF) {
    encoding = kUtf16;
    hasMark = true;
  } else if (unit == 0xFFFE) {
    encoding = kUtf16;
    hasMark = true;
    bigEndian = true;
  } else if (unit == 0xBBEF && PeekByte() == 0xBF) {
    NextByte();
    encoding = kUtf8Mark;
    hasMark = true;
  } else {
    // No mark: the first bytes are text. They are still in the buffer, as the
    // first fill holds far more than the two or three bytes looked at.
    bufferPos = 0;
  }
  return true;
}

bool CTextFile::ReadLine(ostra_ustring& line) {
  line.clear();
  if (stream == nullptr) return false;
  return encoding == kUtf16 ? ReadUtf16Line(line) : ReadUtf8Line(line);
}

bool CTextFile::ReadUtf8Line(ostra_ustring& line) {
  lineBytes.clear();
  while (lineBytes.size() < kMaxChunk) {
    int c = NextByte();
    if (c < 0) break;
    if (c == '\r' && encoding == kNoMark && PeekByte() == '\n') c = NextByte();
    lineBytes.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (lineBytes.empty()) return false;
  if (lineBytes.size() == kMaxChunk && lineBytes.back() != '\n') {
    // Keep a character cut by the size limit whole for the next piece.
    const std::size_t tail = IncompleteTail(lineBytes);
    if (tail > 0) {
      PutBack(lineBytes.data() + lineBytes.size() - tail, tail);
      lineBytes.resize(lineBytes.size() - tail);
    }
  }
  if (!AppendUtf8ToUtf16(lineBytes, line)) line.clear();
  return true;
}

bool CTextFile::ReadUtf16Line(ostra_ustring& line) {
  while (line.size() < kMaxChunk) {
    const int b0 = NextByte();
    if (b0 < 0) break;
    const int b1 = NextByte();
    if (b1 < 0) break;  // a lone last byte is not a unit
    char16_t unit = bigEndian ? static_cast<char16_t>((b0 << 8) | b1)
                              : static_cast<char16_t>(b0 | (b1 << 8));
    if (unit == u'\u2028') unit = u'\n';
    line.push_back(unit);
    if (unit == u'\n') break;
  }
  if (line.size() == kMaxChunk && line.back() >= 0xD800 && line.back() <= 0xDBFF) {
    // A surrogate pair cut by the size limit goes whole into the next piece.
    const char16_t high = line.back();
    const char bytes[2] = {
        static_cast<char>(bigEndian ? high >> 8 : high & 0xFF),
        static_cast<char>(bigEndian ? high & 0xFF : high >> 8)};
    PutBack(bytes, 2);
    line.pop_back();
  }
  return !line.empty();
}

}  // namespace ostra::utils
