/*
 * Checks a JSON text in one forward pass and reports the first problem as a message with a 1-based
 * line and byte column. Run drives a small state machine over the text. String, Number and Literal
 * each consume one token or record a failure through FailAt. Every failure path stores its result
 * in problem_, so a helper that returns false lets Run return problem_ directly.
 */
#include "JsonDiagnose.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessary/text/Translate.h"

namespace tessary {

namespace {

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

  // Three states replace recursion. Value expects any value. Key expects a quoted field name and
  // its colon. AfterValue expects a comma, the bracket closing the innermost open container, or
  // the end of text when nothing is open. stack_ holds the open brackets, so the nesting depth is
  // stack_.size().
  JsonProblem Run() {
    enum class State { Value, Key, AfterValue } state = State::Value;
    for (;;) {
      SkipSpace();
      switch (state) {
        case State::Value: {
          if (AtEnd()) return Fail(_("unexpected end of file where a value should start (truncated?)"));
          char c = text_[pos_];
          if (c == '{' || c == '[') {
            // Depth is checked before pushing: with maxDepth 2, "[[[" fails at the third bracket.
            if (stack_.size() >= maxDepth_)
              return Fail(Tr("arrays and objects nested deeper than %s levels", maxDepth_));
            stack_.push_back(c);
            ++pos_;
            SkipSpace();
            // Empty containers close here, because Key state would refuse '}' and Value state
            // would refuse ']'.
            if (!AtEnd() && text_[pos_] == (c == '{' ? '}' : ']')) {
              stack_.pop_back();
              ++pos_;
              state = State::AfterValue;
            } else {
              state = c == '{' ? State::Key : State::Value;
            }
          } else if (c == '"') {
            if (!String()) return problem_;
            state = State::AfterValue;
          } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!Number()) return problem_;
            state = State::AfterValue;
          } else if (c == 't' || c == 'f' || c == 'n') {
            if (!Literal()) return problem_;
            state = State::AfterValue;
          } else {
            return Fail(Tr("unexpected %s where a value should start", Describe(c)));
          }
          break;
        }
        case State::Key:
          if (AtEnd()) return Fail(_("unexpected end of file inside an object (truncated?)"));
          if (text_[pos_] != '"')
            return Fail(Tr("expected a field name in double quotes, found %s", Describe(text_[pos_])));
          if (!String()) return problem_;
          SkipSpace();
          if (AtEnd()) return Fail(_("unexpected end of file after a field name (truncated?)"));
          if (text_[pos_] != ':') return Fail(_("expected ':' after the field name"));
          ++pos_;
          state = State::Value;
          break;
        case State::AfterValue:
          if (stack_.empty()) {
            // A problem whose what is empty means the text is valid.
            if (AtEnd()) return {};
            return Fail(_("unexpected text after the end of the document"));
          }
          if (AtEnd())
            return Fail(Tr("unexpected end of file: missing '%s' (truncated?)", stack_.back() == '{' ? "}" : "]"));
          if (text_[pos_] == ',') {
            ++pos_;
            // After a comma an object needs another field name, so a trailing comma as in {"a":1,}
            // is reported from Key state.
            state = stack_.back() == '{' ? State::Key : State::Value;
          } else if (text_[pos_] == (stack_.back() == '{' ? '}' : ']')) {
            stack_.pop_back();
            ++pos_;
          } else {
            return Fail(Tr("expected ',' or '%s', found %s", stack_.back() == '{' ? "}" : "]", Describe(text_[pos_])));
          }
          break;
      }
    }
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipSpace() {
    while (!AtEnd()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Printable ASCII is shown quoted, and any other byte as two hex digits, so 0xC3 becomes "byte
  // 0xC3".
  static std::string Describe(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    static const char* hex = "0123456789ABCDEF";
    return Tr("byte 0x%s", std::string{hex[u >> 4], hex[u & 15]});
  }

  JsonProblem Fail(const std::string& what) {
    problem_.what = what;
    problem_.line = 1;
    std::size_t lineStart = 0;
    std::size_t end = pos_ < text_.size() ? pos_ : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++problem_.line;
        lineStart = i + 1;
      }
    }
    problem_.column = end - lineStart + 1;
    return problem_;
  }

  // Moves pos_ to the spot to blame, usually the start of the bad token, then fails there and
  // returns false so callers can return it directly.
  bool FailAt(std::size_t at, const std::string& what) {
    pos_ = at;
    Fail(what);
    return false;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Expects pos_ just past the 'u'; on success pos_ ends past the four digits.
  bool ReadHex4(int& value) {
    if (pos_ + 4 > text_.size()) return FailAt(pos_, _("unterminated string (truncated?)"));
    value = 0;
    for (int k = 0; k < 4; ++k) {
      int h = Hex(text_[pos_ + k]);
      if (h < 0) return FailAt(pos_ + k, _("\\u must be followed by four hexadecimal digits"));
      value = value * 16 + h;
    }
    pos_ += 4;
    return true;
  }

  bool String() {
    // start keeps the opening quote, so an unterminated string is reported where it began.
    std::size_t start = pos_++;
    for (;;) {
      if (AtEnd()) return FailAt(start, _("unterminated string (truncated?)"));
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return FailAt(pos_, _("control character inside a string"));
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return FailAt(start, _("unterminated string (truncated?)"));
        char e = text_[pos_++];
        if (e == 'u') {
          int unit = 0;
          if (!ReadHex4(unit)) return false;
          // After ReadHex4, pos_ is six bytes past the backslash, so pos_ - 6 blames the start of
          // the escape; a low surrogate cannot come first.
          if (unit >= 0xDC00 && unit <= 0xDFFF)
            return FailAt(pos_ - 6, _("unpaired UTF-16 surrogate in a \\u escape"));
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              return FailAt(pos_ - 6, _("unpaired UTF-16 surrogate in a \\u escape"));
            pos_ += 2;
            int low = 0;
            if (!ReadHex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return FailAt(pos_ - 12, _("unpaired UTF-16 surrogate in a \\u escape"));
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                   e != 'r' && e != 't') {
          return FailAt(pos_ - 2, _("invalid escape sequence in a string"));
        }
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      // UTF-8 sequence: lead byte, then continuation bytes with the
      // restrictions against overlong forms, surrogates and values past
      // U+10FFFF.
      std::size_t need = 0;
      unsigned char lo = 0x80, hi = 0xBF;
      // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes 80 to BF, fall to the final
      // else. The narrowed second-byte range refuses overlong forms after E0 and F0, UTF-16
      // surrogates after ED, and values past U+10FFFF after F4.
      if (c >= 0xC2 && c <= 0xDF) need = 1;
      else if (c == 0xE0) need = 2, lo = 0xA0;
      else if (c >= 0xE1 && c <= 0xEC) need = 2;
      else if (c == 0xED) need = 2, hi = 0x9F;
      else if (c >= 0xEE && c <= 0xEF) need = 2;
      else if (c == 0xF0) need = 3, lo = 0x90;
      else if (c >= 0xF1 && c <= 0xF3) need = 3;
      else if (c == 0xF4) need = 3, hi = 0x8F;
      else return FailAt(pos_, _("invalid UTF-8 in a string"));
      for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut short by the end of the text is reported as invalid UTF-8, not as
        // truncation.
        if (pos_ + k >= text_.size()) return FailAt(pos_, _("invalid UTF-8 in a string"));
        unsigned char b = static_cast<unsigned char>(text_[pos_ + k]);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return FailAt(pos_, _("invalid UTF-8 in a string"));
      }
      pos_ += need + 1;
    }
  }

  bool Digits() {
    std::size_t start = pos_;
    while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    // False when no digit was read, which Number turns into its "a digit must follow" messages.
    return pos_ > start;
  }

  bool Number() {
    std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (AtEnd() || text_[pos_] < '0' || text_[pos_] > '9')
      return FailAt(start, _("malformed number: a digit must follow '-'"));
    // A leading 0 may only be followed by a fraction or an exponent, so 01 is refused.
    if (text_[pos_] == '0') {
      ++pos_;
      if (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9')
        return FailAt(start, _("malformed number: leading zeros are not allowed"));
    } else {
      Digits();
    }
    if (!AtEnd() && text_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return FailAt(start, _("malformed number: a digit must follow '.'"));
    }
    if (!AtEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!AtEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!Digits()) return FailAt(start, _("malformed number: a digit must follow the exponent"));
    }
    std::string copy(text_.substr(start, pos_ - start));
    // Only numbers with no fraction or exponent get the integer range check. It parses the
    // magnitude without the sign, and a negative one may reach 2^63, so -9223372036854775808
    // passes while 18446744073709551616 fails as out of range.
    if (copy.find_first_of(".eE") == std::string::npos) {
      // Whole numbers must fit in 64 bits (signed when negative).
      std::uint64_t magnitude = 0;
      const char* digits = copy.c_str() + (copy[0] == '-' ? 1 : 0);
      auto [end, ec] = std::from_chars(digits, copy.c_str() + copy.size(), magnitude);
      bool fits = ec == std::errc() &&
                  (copy[0] != '-' || magnitude <= std::uint64_t(1) << 63);
      if (!fits) return FailAt(start, Tr("whole number %s does not fit in 64 bits", copy));
    }
    // Every number must also convert to a finite double, so 1e400, which overflows to infinity, is
    // refused.
    double value = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(value)) return FailAt(start, Tr("number %s is not finite", copy));
    return true;
  }

  bool Literal() {
    static constexpr std::string_view kWords[] = {"true", "false", "null"};
    for (std::string_view word : kWords) {
      // Matches by prefix only. In trueX the word passes here and the X is caught in AfterValue
      // state, while nul or tru fails here.
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return FailAt(pos_, _("unexpected word; expected true, false, null, a number, a string, "
                          "an array or an object"));
  }

  std::string_view text_;
  std::size_t maxDepth_;
  std::size_t pos_ = 0;
  std::vector<char> stack_;
  JsonProblem problem_;
};

}  // namespace

// Each call builds a fresh Scanner, so no state is shared between calls.
JsonProblem DiagnoseJson(std::string_view text, std::size_t maxDepth) {
  return Scanner(text, maxDepth).Run();
}

}  // namespace tessary
