// A string table file of any bytes, read line by line with CTextFile and as a
// whole table: no crash, no endless loop, every line piece within its limit.
#include <cstdint>

#include "FuzzInput.h"
#include "i18n/StringTable.h"
#include "support/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tsy::fuzz::WriteInput("vrml_exporter.strings", data, size);
  const ostra_ustring widePath(path.begin(), path.end());  // the path is ASCII

  ostra::utils::CTextFile file;
  if (file.Open(widePath)) {
    ostra_ustring line;
    std::size_t lines = 0;
    while (file.ReadLine(line)) {
      if (line.size() > ostra::utils::CTextFile::kMaxChunk) __builtin_trap();
      if (++lines > size + 1) __builtin_trap();  // more lines than bytes: stuck
    }
  }

  tsy::i18n::StringTable table;
  tsy::i18n::LoadStringTable(widePath, table);
  (void)tsy::i18n::LocalizeWith(table, nullptr, "Faces");
  return 0;
}
