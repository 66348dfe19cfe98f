/*
 * Drives expat over XML that arrives in blocks and hands element starts, ends and gathered text to
 * an XmlElementHandler. A block source fills the feed in parse_xml_blocks, the parser passes it to
 * expat, and expat calls back into static functions that find their object through the user data
 * pointer. The callbacks count events, and the feeding loop watches that count to tell progress
 * from a long unfinished token. Separate helpers trim text, scan numbers out of it, and clean or
 * wrap text for writing XML.
 */
#include "platform/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace korvane {

XmlParser::XmlParser(XmlElementHandler& handler, size_t text_limit)
    : handler_(handler), limit_(text_limit) {
  parser_ = XML_ParserCreate(nullptr);
  if (parser_ == nullptr) return;
  // Expat keeps this address for its callbacks, so the object must stay where it is while parsing.
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XmlParser::on_start, &XmlParser::on_end);
  XML_SetCharacterDataHandler(parser_, &XmlParser::on_text);
  XML_SetCommentHandler(parser_, &XmlParser::on_other);
  XML_SetProcessingInstructionHandler(parser_, &XmlParser::on_instruction);
}

XmlParser::~XmlParser() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

bool XmlParser::feed(const char* data, size_t size, bool final) {
  if (parser_ == nullptr) return false;
  return XML_Parse(parser_, data, static_cast<int>(size), final ? XML_TRUE : XML_FALSE) ==
         XML_STATUS_OK;
}

// Expat may still deliver a few events after a stop (the end of an empty
// element, pending text); they do not reach the handler.
void XmlParser::stop() {
  // The flag is set first so that events expat still delivers are ignored. The stop is not
  // resumable: the running feed() returns false, and parse_xml_blocks reports a failure.
  if (stopped_) return;
  stopped_ = true;
  XML_StopParser(parser_, XML_FALSE);
}

const char* XmlParser::error_text() const {
  if (parser_ == nullptr) return "out of memory";
  const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(parser_));
  return text != nullptr ? text : "unknown error";
}

unsigned long XmlParser::line() const {
  return parser_ != nullptr ? static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)) : 0;
}

long long XmlParser::event_offset() const {
  return static_cast<long long>(XML_GetCurrentByteIndex(parser_));
}

int XmlParser::event_length() const {
  return XML_GetCurrentByteCount(parser_);
}

// Returns whether the caller may pass the event on. The event is counted even after a stop or when
// the token proves too long.
bool XmlParser::count_token() {
  ++events_;
  if (token_limit_ == 0 || stopped_) return !stopped_;
  if (static_cast<size_t>(std::max(0, XML_GetCurrentByteCount(parser_))) <= token_limit_)
    return true;
  token_over_ = true;
  stop();
  return false;
}

// Comments and instructions carry nothing for the handler, but they must count as events:
// otherwise a long run of them would look like one unfinished token to parse_xml_blocks.
void XmlParser::on_other(void* self, const char*) {
  static_cast<XmlParser*>(self)->count_token();
}

void XmlParser::on_instruction(void* self, const char*, const char*) {
  static_cast<XmlParser*>(self)->count_token();
}

void XmlParser::on_start(void* self, const char* name, const char** attributes) {
  auto* p = static_cast<XmlParser*>(self);
  if (!p->count_token()) return;
  // Text is cleared at a start and not at an end, so an element with children ends with what was
  // gathered since the latest start: x, child holding y, then z gives the child "y" and the parent
  // "yz".
  p->text_.clear();
  p->cut_ = false;
  if (!p->handler_.start_element(name, attributes)) p->stop();
}

void XmlParser::on_end(void* self, const char* name) {
  auto* p = static_cast<XmlParser*>(self);
  if (!p->count_token()) return;
  if (!p->handler_.end_element(name, p->text_)) p->stop();
}

void XmlParser::on_text(void* self, const char* data, int length) {
  auto* p = static_cast<XmlParser*>(self);
  ++p->events_;
  if (p->stopped_ || p->cut_ || length <= 0) return;
  size_t n = static_cast<size_t>(length);
  // Cannot wrap: text_ grows only here and by no more than the room left.
  const size_t room = p->limit_ - p->text_.size();
  if (n <= room) {
    p->text_.append(data, n);
    return;
  }
  // Keep what fits without splitting a character, and nothing after it.
  n = room;
  while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) --n;
  // With a limit of 4, "abc" followed by a two-byte character has a continuation byte at index 4,
  // so n steps back to 3 and "abc" is kept.
  p->text_.append(data, n);
  // Later pieces are dropped until the next element start, even if they would fit, and the handler
  // is asked just once whether to go on with the shortened text.
  p->cut_ = true;
  if (!p->handler_.text_over_limit()) p->stop();
}

XmlBlockSource xml_stream_source(FILE* file) {
  return [file](char* block, size_t size) -> long {
    size_t n = std::fread(block, 1, size, file);
    // A short read is either the end of the file or an error; only ferror tells them apart.
    if (n < size && std::ferror(file)) return -1;
    return static_cast<long>(n);
  };
}

// The view is not copied, so its bytes must outlive the source. The position lives in the lambda
// and advances with each call.
XmlBlockSource xml_buffer_source(std::string_view data) {
  return [data, pos = size_t{0}](char* block, size_t size) mutable -> long {
    size_t n = std::min(size, data.size() - pos);
    if (n > 0) std::memcpy(block, data.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
}

// A source must fill the whole block until its data ends, since a short block is taken as the end.
// Expat may rescan an unfinished token from its start at each feed, so feeds grow while no event
// arrives: with block size B they are B, B, 2B, 4B, which keeps the repeated work proportional to
// the input.
XmlParseResult parse_xml_blocks(XmlParser& parser, const XmlBlockSource& source) {
  XmlParseResult result;
  const auto fail = [&](const char* why) {
    result.ok = false;
    result.error_text = why;
    result.line = parser.line();
    return result;
  };
  char block[kXmlBlockSize];
  std::string feed;
  size_t want = kXmlBlockSize;  // bytes gathered before the next feed
  size_t quiet = 0;             // bytes fed since expat last reported an event
  uint64_t total = 0;
  for (;;) {
    bool final = false;
    feed.clear();
    while (feed.size() < want) {
      // Without an expat parser the source is not read: zero bytes make this the final feed, which
      // fails and reports "out of memory".
      const long n = parser.valid() ? source(block, kXmlBlockSize) : 0;
      if (n < 0) return fail("read error");
      feed.append(block, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < kXmlBlockSize) {
        final = true;
        break;
      }
    }
    total += feed.size();
    // Checked before feeding, so the bytes that pass the limit never reach expat. Zero means no
    // limit.
    if (parser.document_limit() != 0 && total > parser.document_limit())
      return fail("document too large");
    const uint64_t events = parser.events();
    ++result.feeds;
    if (!parser.feed(feed.data(), feed.size(), final))
      return fail(parser.token_over() ? "token too large" : parser.error_text());
    if (final) return result;
    if (parser.events() != events) {
      quiet = 0;
      want = kXmlBlockSize;
      continue;
    }
    quiet += feed.size();
    // count_token sees a token only once it is complete; this catches one that is still growing.
    if (parser.token_limit() != 0 && quiet > parser.token_limit()) return fail("token too large");
    want = std::max(kXmlBlockSize, quiet);
  }
}

XmlParseResult parse_xml_stream(FILE* file, XmlElementHandler& handler, size_t text_limit) {
  XmlParser parser(handler, text_limit);
  return parse_xml_blocks(parser, xml_stream_source(file));
}

XmlParseResult parse_xml_buffer(std::string_view data, XmlElementHandler& handler,
                                size_t text_limit) {
  XmlParser parser(handler, text_limit);
  return parse_xml_blocks(parser, xml_buffer_source(data));
}

std::string trim_spaces_tabs(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

std::string trim_white(std::string_view text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = text.size();
  while (b < e && white(text[b])) ++b;
  while (e > b && white(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// "%i" takes the base from the prefix: "0x10" is 16 and "010" is 8. Text after the number is
// ignored, and out is left alone on failure.
bool scan_i32(const std::string& text, int32_t& out) {
  int v = 0;
  if (std::sscanf(text.c_str(), "%i", &v) != 1) return false;
  out = v;
  return true;
}

// Decimal only, unlike scan_i32: "010" is 10 here.
bool scan_u32(const std::string& text, uint32_t& out) {
  unsigned v = 0;
  if (std::sscanf(text.c_str(), "%u", &v) != 1) return false;
  out = v;
  return true;
}

bool scan_f64(const std::string& text, double& out) {
  return std::sscanf(text.c_str(), "%lf", &out) == 1;
}

// Reads numbers separated by white space; a comma between them ends the scan. On failure the
// values before the bad one are already in out.
bool scan_f64_n(const std::string& text, double* out, int count) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    int used = 0;
    // "%n" stores the characters consumed and is not counted in the result. For "1 2.5" it gives
    // 1, then 4 including the space.
    if (std::sscanf(p, "%lf%n", &out[i], &used) != 1) return false;
    p += used;
  }
  return true;
}

bool scan_i32_n(const std::string& text, int32_t* out, int count) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    int used = 0;
    int v = 0;
    if (std::sscanf(p, "%i%n", &v, &used) != 1) return false;
    out[i] = v;
    p += used;
  }
  return true;
}

// Looks at the first name and value pair only, so a match further along the list gives null.
const char* first_attribute(const char** attributes, const char* name) {
  if (attributes == nullptr || attributes[0] == nullptr) return nullptr;
  if (std::strcmp(attributes[0], name) != 0) return nullptr;
  return attributes[1];
}

namespace {

// Appends the text with invalid UTF-8 and characters XML forbids replaced by
// U+FFFD; `escape` also turns &, <, > into entities.
void append_clean(std::string& out, std::string_view text, bool escape) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        out += kReplacement;
      } else if (escape && c == '&') {
        out += "&amp;";
      } else if (escape && c == '<') {
        out += "&lt;";
      } else if (escape && c == '>') {
        out += "&gt;";
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF. These and
    // stray continuation bytes leave len at 0, which marks them invalid.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (valid) {
      // The bytes ED A0 80 are well formed but decode to U+D800, a surrogate, and are refused
      // here.
      const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
      if (overlong || surrogate || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF) valid = false;
    }
    if (valid) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Only one byte is skipped, so a valid character right after a broken sequence survives. ED
      // A0 80 therefore becomes three replacements.
      ++i;
    }
  }
}

}  // namespace

// Quotes pass unchanged, so the result suits element content, not attribute values.
std::string xml_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_clean(out, text, true);
  return out;
}

std::string xml_cdata(std::string_view text) {
  std::string clean;
  append_clean(clean, text, false);
  std::string out = "<![CDATA[";
  size_t pos = 0;
  for (;;) {
    size_t hit = clean.find("]]>", pos);
    if (hit == std::string::npos) break;
    // The split falls inside the terminator: "a]]>b" puts "a]]" in one section and ">b" in the
    // next, so neither contains it whole.
    out.append(clean, pos, hit + 2 - pos);
    out += "]]><![CDATA[";
    pos = hit + 2;
  }
  out.append(clean, pos, std::string::npos);
  out += "]]>";
  return out;
}

void append_format(std::string& out, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first formatting uses up args; the copy serves the second when the text needs more than
  // 255 characters.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
  } else {
    size_t old = out.size();
    // One extra byte holds the terminator and is cut off afterwards. Resizing may move the
    // storage, so no argument may point into out.
    out.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, format, copy);
    out.resize(old + static_cast<size_t>(n));
  }
  va_end(copy);
}

}  // namespace korvane
