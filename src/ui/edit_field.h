// The one-line text field drawn inside the window for typed values and names. It takes the
// keys of the window system's keyboard callbacks, keeps a caret, and holds at most 127
// characters. The committed value is the text with spaces and tabs trimmed at both ends.
#pragma once

#include <cstddef>
#include <string>

namespace korvane::ui {

class EditField {
 public:
  static constexpr size_t kMaxCharacters = 127;

  // Key codes as the window system delivers them.
  static constexpr unsigned char kBackspace = 8;
  static constexpr unsigned char kEnter = 13;
  static constexpr unsigned char kEscape = 27;
  static constexpr unsigned char kDelete = 127;
  static constexpr int kLeft = 100;
  static constexpr int kRight = 102;
  static constexpr int kHome = 106;
  static constexpr int kEnd = 107;

  enum class Result {
    kIgnored,    // the key means nothing to the field
    kChanged,    // the text changed
    kMoved,      // only the caret moved
    kCommitted,  // Enter: the field is done; the character is not inserted
    kCancelled,  // Escape
  };

  // The initial text (UTF-8) is cut to kMaxCharacters characters; the caret goes to its end.
  explicit EditField(const std::string& text = "");

  // A character key: printable characters are inserted at the caret (bytes 160 to 255 are
  // Latin-1 characters), Backspace and Delete remove one character, Enter commits, Escape
  // cancels. Other control characters are ignored.
  Result key(unsigned char c);
  // Typed text (UTF-8) at the caret: its printable characters, as many as the limit leaves
  // room for. kChanged when any went in.
  Result insert(const std::string& text);
  // A special key: left, right, Home, End.
  Result special(int code);

  // The text as typed, UTF-8.
  std::string text() const;
  // The text without spaces and tabs at either end.
  std::string value() const;
  // Caret position in characters from the start.
  size_t caret() const { return caret_; }
  size_t size() const { return chars_.size(); }
  // The text before the caret (to place the drawn caret).
  std::string text_before_caret() const;
  // Characters [first, last) as UTF-8.
  std::string slice(size_t first, size_t last) const;
  // The text as a field `characters` wide shows it: a caret mark at the caret, and only the
  // part around the caret when the text is longer (the caret at the right end when it can).
  std::string shown(size_t characters) const;

 private:
  bool insert_char(char32_t c);

  std::u32string chars_;
  size_t caret_ = 0;
};

// Spaces and tabs removed from both ends.
std::string trim_blanks(const std::string& text);

}  // namespace korvane::ui
