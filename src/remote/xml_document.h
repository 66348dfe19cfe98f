#pragma once

// Internal helpers of the remote documents' readers: strict number conversion and an expat
// driver that reads in 512-byte blocks, keeps one text buffer per element (cleared at every
// start tag) and accepts only the elements of a table, each under its own parent.

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/file_handle.h"

namespace korvane::xmldoc {

constexpr size_t kBlock = 512;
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
// Expat driver: 512-byte blocks, one text buffer per element cleared at every start tag, a
// table of which element may appear inside which.

// One accepted element: its name and the index of its parent rule (-1 for the root). The name
// "*" accepts any element under that parent, and any element nested in it.
struct ElementRule {
  const char* name;
  int parent;
};

// Elements may nest at most this deep.
inline constexpr size_t kMaxDepth = 64;

class DocumentParser {
 public:
  DocumentParser(const ElementRule* rules, size_t count) : rules_(rules), count_(count) {
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &DocumentParser::on_start, &DocumentParser::on_end);
    XML_SetCharacterDataHandler(parser_, &DocumentParser::on_text);
  }
  virtual ~DocumentParser() { XML_ParserFree(parser_); }
  DocumentParser(const DocumentParser&) = delete;
  DocumentParser& operator=(const DocumentParser&) = delete;

  // Feeds one block; the last block is the first one shorter than 512 bytes.
  bool feed(const char* data, size_t size, bool final) {
    return XML_Parse(parser_, data, static_cast<int>(size), final ? 1 : 0) == XML_STATUS_OK;
  }
  const char* error_text() const { return XML_ErrorString(XML_GetErrorCode(parser_)); }
  unsigned long error_line() const {
    return static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_));
  }
  // Byte offset in the whole input of the event being handled, and its length in bytes.
  long long event_offset() const {
    return static_cast<long long>(XML_GetCurrentByteIndex(parser_));
  }
  int event_length() const { return XML_GetCurrentByteCount(parser_); }

 protected:
  // Called with the rule index of each accepted element; return false to stop the parse.
  virtual bool start(int element) = 0;
  virtual bool end(int element) = 0;

  // Expat may still deliver a few events after a stop (the end of an empty element, pending
  // text); they are ignored.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  // The element's text; false when it was longer than the buffer.
  bool text(std::string_view& out) const {
    if (overflow_) return false;
    out = std::string_view(text_, length_);
    return true;
  }

 private:
  static void on_start(void* self, const XML_Char* name, const XML_Char**) {
    auto* p = static_cast<DocumentParser*>(self);
    if (p->stopped_) return;
    p->length_ = 0;
    p->overflow_ = false;
    const int parent = p->stack_.empty() ? -1 : p->stack_.back();
    int found = -1;
    for (size_t i = 0; i < p->count_ && found < 0; ++i) {
      if (p->rules_[i].parent == parent && std::strcmp(p->rules_[i].name, name) == 0)
        found = static_cast<int>(i);
    }
    for (size_t i = 0; i < p->count_ && found < 0; ++i) {
      if (p->rules_[i].parent == parent && std::strcmp(p->rules_[i].name, "*") == 0)
        found = static_cast<int>(i);
    }
    // Anything goes beneath a "*" element.
    if (found < 0 && parent >= 0 && std::strcmp(p->rules_[parent].name, "*") == 0) found = parent;
    if (found < 0 || p->stack_.size() >= kMaxDepth) {
      p->stop();
      return;
    }
    p->stack_.push_back(found);
    if (!p->start(found)) p->stop();
  }

  static void on_end(void* self, const XML_Char*) {
    auto* p = static_cast<DocumentParser*>(self);
    if (p->stopped_ || p->stack_.empty()) return;
    int element = p->stack_.back();
    p->stack_.pop_back();
    if (!p->end(element)) p->stop();
  }

  static void on_text(void* self, const XML_Char* s, int len) {
    auto* p = static_cast<DocumentParser*>(self);
    if (p->stopped_) return;
    size_t n = static_cast<size_t>(len);
    if (p->length_ + n > kTextMax) {
      p->overflow_ = true;
      n = kTextMax - p->length_;
    }
    std::memcpy(p->text_ + p->length_, s, n);
    p->length_ += n;
  }

  XML_Parser parser_ = nullptr;
  const ElementRule* rules_;
  size_t count_;
  std::vector<int> stack_;
  char text_[kTextMax + 1] = {};
  size_t length_ = 0;
  bool overflow_ = false;
  bool stopped_ = false;
};

// Runs the parser over a byte source in 512-byte blocks.
using BlockSource = std::function<size_t(char* buffer, size_t size)>;

inline bool run_parser(DocumentParser& parser, const BlockSource& source) {
  char block[kBlock];
  for (;;) {
    size_t n = source(block, sizeof block);
    bool final = n < sizeof block;
    if (!parser.feed(block, n, final)) return false;
    if (final) return true;
  }
}

inline BlockSource memory_source(const char* data, size_t size) {
  auto offset = std::make_shared<size_t>(0);
  return [=](char* buffer, size_t max) {
    size_t n = std::min(max, size - *offset);
    if (n) std::memcpy(buffer, data + *offset, n);
    *offset += n;
    return n;
  };
}

using File = UniqueFile;

inline BlockSource file_source(FILE* file) {
  return [file](char* buffer, size_t max) { return std::fread(buffer, 1, max, file); };
}

}  // namespace korvane::xmldoc
