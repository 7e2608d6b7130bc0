// The plug-in's string table and Localize.
//
// Table file ("vrml_exporter.strings", UTF-8 or UTF-16, with or without a
// byte-order mark), one entry per line:
//   "English text" = "Translated text";
// A line is an entry only when it starts with a double quote. The key ends at
// the next quote not preceded by a backslash; the value is the next quoted
// text (same rule for its end); anything around them is ignored. In both,
// \r, \n, \t and \" are replaced, in that order; no other escapes exist. A
// line without a complete key and value is skipped. The first entry of a key
// wins.
#pragma once

#include <map>
#include <string_view>

#include "i18n/Platform.h"
#include "support/UString.h"

namespace tsy::i18n {

using StringTable = std::map<ostra_ustring, ostra_ustring>;

// Reads one line of a table file; false when the line is not an entry.
bool ParseStringTableLine(std::u16string_view line, ostra_ustring& key, ostra_ustring& value);

// Adds the entries of the file at `path` to `table` (keys already there stay).
// False when the file cannot be opened.
bool LoadStringTable(const ostra_ustring& path, StringTable& table);

// The process-wide table, filled once at start-up.
StringTable& GetStringTable();

// Translation of `english` (UTF-8): with a non-empty `table`, its entry or the
// English text itself (an empty text stays empty, whatever the table holds); otherwise the English text as changed by `hostLookup`
// when there is one.
ostra_ustring LocalizeWith(const StringTable& table, platform::HostLookupFunction hostLookup,
                           std::string_view english);

// The same with the process-wide table and, found on the first call that
// needs it, the host executable's lookup.
ostra_ustring Localize(std::string_view english);

}  // namespace tsy::i18n
