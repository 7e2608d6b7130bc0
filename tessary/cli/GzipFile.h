// Compressing a written document for an output that asks for gzip.
#pragma once

#include <functional>
#include <string>

// Writes `plain` gzip-compressed to a new file beside `target`, flushed to
// disk, and renames it over `target`; an earlier `target` stays as it was
// on any failure, and no new file is left behind. `cancelled` is asked
// between pieces. Empty on success, else the reason ("cancelled" when
// cancelled).
std::string GzipInto(const std::string& plain, const std::string& target, const std::function<bool()>& cancelled);
