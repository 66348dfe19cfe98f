#pragma once

// Internal helpers of the remote documents' readers: strict number conversion and a parser
// over the program's expat driver that keeps at most 511 bytes of text per element and
// accepts only the elements of a table, each under its own parent.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/file_handle.h"
#include "platform/xml_reader.h"

namespace korvane::xmldoc {

constexpr size_t kTextMax = 511;  // element text kept per element, as in a 512-byte buffer

// ---------------------------------------------------------------------------------------------
// Strict conversion of element text: surrounding blanks are allowed, anything else must be one
// number of the expected kind.

inline std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return false;
  }
  out = value;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The document parser: a table of which element may appear inside which, a depth limit, and
// element text over kTextMax refused where a value is read.

// One accepted element: its name and the index of its parent rule (-1 for the root). The name
// "*" accepts any element under that parent, and any element nested in it.
struct ElementRule {
  const char* name;
  int parent;
};

// Elements may nest at most this deep.
inline constexpr size_t kMaxDepth = 64;

class DocumentParser : private XmlElementHandler {
 public:
  DocumentParser(const ElementRule* rules, size_t count)
      : parser_(*this, kTextMax), rules_(rules), count_(count) {
    if (!parser_.valid()) throw std::bad_alloc();
  }
  virtual ~DocumentParser() = default;
  DocumentParser(const DocumentParser&) = delete;
  DocumentParser& operator=(const DocumentParser&) = delete;

  XmlParser& xml() { return parser_; }
  const char* error_text() const { return parser_.error_text(); }
  unsigned long error_line() const { return parser_.line(); }
  // Byte offset in the whole input of the event being handled, and its length in bytes.
  long long event_offset() const { return parser_.event_offset(); }
  int event_length() const { return parser_.event_length(); }

 protected:
  // Called with the rule index of each accepted element; return false to stop the parse.
  virtual bool start(int element) = 0;
  virtual bool end(int element) = 0;

  // The element's text; false when it was longer than kTextMax.
  bool text(std::string_view& out) const {
    if (parser_.text_cut()) return false;
    out = text_;
    return true;
  }

 private:
  bool start_element(std::string_view name, const char**) override {
    const int parent = stack_.empty() ? -1 : stack_.back();
    int found = -1;
    for (size_t i = 0; i < count_ && found < 0; ++i) {
      if (rules_[i].parent == parent && name == rules_[i].name) found = static_cast<int>(i);
    }
    for (size_t i = 0; i < count_ && found < 0; ++i) {
      if (rules_[i].parent == parent && std::strcmp(rules_[i].name, "*") == 0)
        found = static_cast<int>(i);
    }
    // Anything goes beneath a "*" element.
    if (found < 0 && parent >= 0 && std::strcmp(rules_[parent].name, "*") == 0) found = parent;
    if (found < 0 || stack_.size() >= kMaxDepth) return false;
    stack_.push_back(found);
    return start(found);
  }

  bool end_element(std::string_view, const std::string& text) override {
    if (stack_.empty()) return true;
    int element = stack_.back();
    stack_.pop_back();
    text_ = text;
    return end(element);
  }

  XmlParser parser_;
  const ElementRule* rules_;
  size_t count_;
  std::vector<int> stack_;
  std::string_view text_;
};

// Runs the parser over a byte source in blocks of kXmlBlockSize.
inline bool run_parser(DocumentParser& parser, const XmlBlockSource& source) {
  return parse_xml_blocks(parser.xml(), source).ok;
}

using File = UniqueFile;

}  // namespace korvane::xmldoc
