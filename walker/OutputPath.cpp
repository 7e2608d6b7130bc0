/*
 * Rewrites an output path: backslashes become slashes, runs of slashes after a kept prefix
 * collapse to one, a trailing slash goes unless a colon precedes it, and forbidden characters
 * after the prefix become underscores; "C:\a\\b\" gives "C:/a/b".
 */
#include <string_view>

#include "walker/TsyExporter.h"

namespace {

bool StartsWith(const ostra_ustring& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

// Length of the leading part that the clean-up leaves alone.
std::size_t ProtectedPrefixLength(const ostra_ustring& path) {
  if (StartsWith(path, u"http://") || StartsWith(path, u"file://")) return 7;
  if (StartsWith(path, u"smb://")) return 6;
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'/') return 3;
  if (path.size() >= 2 && path[1] == u':') return 2;
  if (StartsWith(path, u"ms-appx:///")) return 11;
  // Keeping the first character lets "//server/x" keep both leading slashes, because the collapse
  // only starts past the prefix.
  return 1;
}

bool IsForbidden(char16_t c) {
  switch (c) {
    case u'"': case u'*': case u':': case u'<': case u'>': case u'?': case u'|':
      return true;
    default:
      return c < 32;
  }
}

}  // namespace

ostra_ustring NormalizeOutputPath(const ostra_ustring& path) {
  ostra_ustring text = path;
  for (char16_t& c : text) {
    if (c == u'\\') c = u'/';
  }
  const std::size_t prefix = std::min(ProtectedPrefixLength(text), text.size());

  // Collapse every run of "/" after the prefix into one, in one pass.
  ostra_ustring result = text.substr(0, prefix);
  result.reserve(text.size());
  for (std::size_t i = prefix; i < text.size(); ++i) {
    // The size test stops the last slash of the prefix from absorbing the slashes that follow it.
    if (text[i] == u'/' && !result.empty() && result.back() == u'/' && result.size() > prefix) continue;
    result.push_back(text[i]);
  }

  // "C:/" keeps its slash, and so does any path whose last two characters are ":/".
  if (!result.empty() && result.back() == u'/' &&
      !(result.size() >= 2 && result[result.size() - 2] == u':')) {
    result.pop_back();
  }

  // The prefix is skipped, so the colons of "C:" and "http:" survive.
  for (std::size_t i = result.size(); i > prefix; --i) {
    if (IsForbidden(result[i - 1])) result[i - 1] = u'_';
  }
  return result;
}
