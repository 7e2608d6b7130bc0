// Line-by-line reading of text files in UTF-8 or UTF-16 (either byte order),
// with or without a byte-order mark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/UString.h"

namespace ostra::utils {

class CTextFile {
public:
  // How the open file is decoded.
  enum Encoding : std::uint32_t {
    kNoMark = 0,    // no byte-order mark: UTF-8, CR LF read as LF
    kUtf8Mark = 1,  // UTF-8 after an EF BB BF mark; CR stays in the line
    kUtf16 = 2,     // UTF-16 after an FF FE or FE FF mark
  };

  // Longest line piece returned by one ReadLine, in bytes (UTF-8) or code
  // units (UTF-16); a longer line comes back in several pieces.
  static constexpr std::size_t kMaxChunk = 4095;

  CTextFile() = default;
  CTextFile(const CTextFile&) = delete;
  CTextFile& operator=(const CTextFile&) = delete;
  virtual ~CTextFile();  // closes the file

  // Opens `path` (UTF-16) for reading and detects its encoding from its first
  // bytes. False, with nothing left open, for an empty path, a file that
  // cannot be opened, or a file shorter than two bytes (or starting FF FF).
  // An already open file is closed first.
  bool Open(const ostra_ustring& path);

  // Reads the next line into `line`, the line feed included when there is
  // one. A line longer than kMaxChunk comes back in pieces, never split
  // inside a character. UTF-8 text that is not valid gives an empty line and
  // reading goes on. In UTF-16, U+2028 ends a line and is stored as a line
  // feed. False (with `line` empty) at the end of the file or when no file is
  // open.
  bool ReadLine(ostra_ustring& line);

  // Closes the file if one is open.
  void Close();

  bool IsOpen() const noexcept { return stream != nullptr; }
  std::uint32_t GetEncoding() const noexcept { return encoding; }
  bool HasMark() const noexcept { return hasMark; }
  bool IsBigEndian() const noexcept { return bigEndian; }

private:
  bool Fill();
  int NextByte();
  int PeekByte();
  bool ReadUtf8Line(ostra_ustring& line);
  bool ReadUtf16Line(ostra_ustring& line);
  void PutBack(const char* bytes, std::size_t count);

  std::FILE* stream = nullptr;
  std::uint32_t encoding = kNoMark;
  bool hasMark = false;
  bool bigEndian = false;

  // Read-ahead buffer over `stream`.
  std::vector<unsigned char> buffer;
  std::size_t bufferPos = 0;
  std::size_t bufferEnd = 0;
  std::string carry;      // bytes handed back to be read again first
  std::size_t carryPos = 0;
  std::string lineBytes;  // one UTF-8 line piece, reused between calls
};

}  // namespace ostra::utils
