#include "vrml/Names.h"

#include <string_view>

namespace vrml {
namespace {

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsAsciiAlnum(char16_t c) {
  return IsAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Appends the decimal digits of n.
void AppendNumber(ostra_ustring& out, std::uint32_t n) {
  char16_t digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

ostra_ustring SanitizeName(const ostra_ustring& text) {
  ostra_ustring out(text);
  for (char16_t& c : out) {
    if (!IsAsciiAlnum(c)) c = u'_';
  }
  return out;
}

bool IsValidIdentifier(const ostra_ustring& name) {
  if (name.empty() || IsAsciiDigit(name.front())) return false;
  for (char16_t c : name) {
    if (!IsAsciiAlnum(c) && c != u'_') return false;
  }
  return true;
}

ostra_ustring MakeUniqueName(NameRegistry& registry, const ostra_ustring& base, const ostra_ustring& prefix) {
  ostra_ustring candidate = SanitizeName(prefix + base);
  if (candidate.empty() || IsAsciiDigit(candidate.front())) candidate.insert(candidate.begin(), u'_');

  auto [it, inserted] = registry.try_emplace(candidate, 0u);
  if (inserted) return candidate;

  const bool endsInDigit = IsAsciiDigit(candidate.back());
  std::uint32_t n = it->second + 1;
  ostra_ustring name;
  for (;;) {
    name = candidate;
    if (endsInDigit) name.push_back(u'_');
    AppendNumber(name, n);
    if (registry.find(name) == registry.end()) break;
    ++n;
  }
  // The numbers passed over are taken for good: the next repeat starts
  // after the one given now (else many repeats of a base whose numbered
  // names are taken would each pass over them all again).
  it->second = n;
  registry.emplace(name, 0u);
  return name;
}

ostra_ustring NormalizeTextureExtension(const ostra_ustring& fileName) {
  const std::size_t dot = fileName.rfind(u'.');
  if (dot == ostra_ustring::npos) return fileName;
  const std::size_t separator = fileName.find_last_of(u"/\\");
  if (separator != ostra_ustring::npos && separator > dot) return fileName;
  const std::u16string_view extension = std::u16string_view(fileName).substr(dot + 1);
  if (extension == u"bmp" || extension == u"jpg" || extension == u"png" || extension == u"tif") return fileName;
  ostra_ustring out = fileName.substr(0, dot);
  out += u".jpg";
  return out;
}

}  // namespace vrml
