/*
 * Keeps the text as whole code points in chars_, with caret_ counting characters, so moving and
 * deleting never split a multi-byte character. UTF-8 comes in through decode and goes out through
 * encode. Typed keys and inserted text both end in insert_char, which filters characters and
 * enforces the length limit. After each call caret_ lies between 0 and chars_.size().
 */
#include "ui/edit_field.h"

#include <algorithm>

namespace korvane::ui {
namespace {

// Decodes UTF-8; a byte that does not start a well-formed sequence stands for itself (Latin-1).
std::u32string decode(const std::string& text) {
  std::u32string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    const int extra = c >= 0xc2 && c < 0xe0   ? 1
                      : c >= 0xe0 && c < 0xf0 ? 2
                      : c >= 0xf0 && c < 0xf5 ? 3
                                              : 0;
    // The mask keeps the payload bits of the lead byte plus a marker bit that is zero there. For
    // the bytes C3 A9 extra is 1, the mask 3F leaves 03, and the loop makes 03 << 6 | 29 = E9.
    char32_t cp = c & (0x7f >> extra);
    // A sequence cut off by the end of the text is refused before a byte past the end is read; its
    // bytes then come out singly as Latin-1.
    bool ok = extra > 0 && i + extra < n;
    for (int k = 1; ok && k <= extra; ++k) {
      ok = (s[i + k] & 0xc0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    if (ok) {
      out.push_back(cp);
      i += 1 + extra;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string encode(const std::u32string& chars, size_t first, size_t last) {
  std::string out;
  for (size_t i = first; i < last && i < chars.size(); ++i) append_utf8(out, chars[i]);
  return out;
}

}  // namespace

std::string trim_blanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

EditField::EditField(const std::string& text) : chars_(decode(text)) {
  if (chars_.size() > kMaxCharacters) chars_.resize(kMaxCharacters);
  caret_ = chars_.size();
}

EditField::Result EditField::key(unsigned char c) {
  switch (c) {
    case kEnter:
      return Result::kCommitted;
    case kEscape:
      return Result::kCancelled;
    case kBackspace:
      if (caret_ == 0) return Result::kIgnored;
      chars_.erase(--caret_, 1);
      return Result::kChanged;
    case kDelete:
      if (caret_ >= chars_.size()) return Result::kIgnored;
      chars_.erase(caret_, 1);
      return Result::kChanged;
    default:
      break;
  }
  // The byte is taken as a code point, so E9 inserts U+00E9; UTF-8 text has to go through insert
  // instead.
  return insert_char(c) ? Result::kChanged : Result::kIgnored;
}

EditField::Result EditField::insert(const std::string& text) {
  bool changed = false;
  // insert_char stands on the left so that it runs for each character; the other way round, ||
  // would skip the rest after the first success.
  for (const char32_t c : decode(text)) changed = insert_char(c) || changed;
  return changed ? Result::kChanged : Result::kIgnored;
}

bool EditField::insert_char(char32_t c) {
  // Control characters (C0, DEL, C1) and surrogates never go into the text.
  if (c < 32 || (c >= 127 && c < 160) || (c >= 0xd800 && c < 0xe000) || c > 0x10ffff) return false;
  if (chars_.size() >= kMaxCharacters) return false;
  chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(caret_), c);
  ++caret_;
  return true;
}

EditField::Result EditField::special(int code) {
  size_t next = caret_;
  switch (code) {
    case kLeft:
      if (next > 0) --next;
      break;
    case kRight:
      if (next < chars_.size()) ++next;
      break;
    case kHome:
      next = 0;
      break;
    case kEnd:
      next = chars_.size();
      break;
    default:
      return Result::kIgnored;
  }
  // A key that leaves the caret in place, such as Left at 0, counts as ignored.
  if (next == caret_) return Result::kIgnored;
  caret_ = next;
  return Result::kMoved;
}

std::string EditField::text() const {
  return encode(chars_, 0, chars_.size());
}

std::string EditField::value() const {
  return trim_blanks(text());
}

std::string EditField::text_before_caret() const {
  return encode(chars_, 0, caret_);
}

}  // namespace korvane::ui

namespace korvane::ui {

std::string EditField::slice(size_t first, size_t last) const {
  return encode(chars_, first, last);
}

std::string EditField::shown(size_t characters) const {
  const size_t n = size(), at = caret();
  // With 10 characters, the caret at 8 and a width of 5, first is 3 and last is 8, so the mark
  // ends the string. With the caret at 2 the window is 0 to 5. The mark comes on top of the width.
  const size_t first = at > characters ? at - characters : 0;
  const size_t last = std::min(n, first + characters);
  return slice(first, at) + "|" + slice(at, last);
}

}  // namespace korvane::ui
