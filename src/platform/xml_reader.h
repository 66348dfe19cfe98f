// Streaming XML reading shared by the program's own file readers: the document
// is fed to expat in blocks of 512 bytes, the text of each element is gathered
// in a buffer (emptied at every start tag) and handed to the reader at the
// element's end. A reader stops the parse by returning false
// from a callback; expat then reports "parsing aborted".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace korvane {

// Outcome of one of the program's file readers, for the caller to report.
struct ReadStatus {
  enum Code { kOk, kNotFound, kFatal, kIoError };
  Code code = kOk;
  std::string message;     // complete message line(s), newline included; empty when kOk
  bool to_stdout = false;  // the message belongs on standard output instead of standard error

  bool ok() const { return code == kOk; }
  static ReadStatus success() { return {}; }
};

class XmlElementHandler {
 public:
  virtual ~XmlElementHandler() = default;
  // attributes: name/value pairs ending with a null pointer, as expat gives them.
  virtual bool start_element(std::string_view name, const char** attributes) = 0;
  // text: the element's character data (at most kXmlTextLimit bytes).
  virtual bool end_element(std::string_view name, const std::string& text) = 0;
};

// Largest element text kept; longer text is cut at the last whole UTF-8
// character that fits. Large enough for three "%.8f" numbers of any double
// (about 960 bytes), so every value the program writes reads back unchanged.
inline constexpr size_t kXmlTextLimit = 1023;

struct XmlParseResult {
  bool ok = true;
  std::string error_text;  // expat's description of the error
  unsigned long line = 0;  // line at which the parse stopped
};

// Parses a whole stream in 512-byte blocks; the block shorter than 512 bytes is
// the final one. A read error counts as a parse failure ("read error").
XmlParseResult parse_xml_stream(FILE* file, XmlElementHandler& handler);
// Same over a buffer in memory (used for documents that are not files).
XmlParseResult parse_xml_buffer(std::string_view data, XmlElementHandler& handler);

// Text trimmed of spaces and tabs at both ends.
std::string trim_spaces_tabs(std::string_view text);
// Text trimmed of all XML white space (space, tab, CR, LF) at both ends.
std::string trim_white(std::string_view text);

// scanf-style conversions of element text; false when fewer items convert
// than required. "%i" accepts decimal, 0x hexadecimal and leading-0 octal.
bool scan_i32(const std::string& text, int32_t& out);               // "%i"
bool scan_u32(const std::string& text, uint32_t& out);              // "%u"
bool scan_f64(const std::string& text, double& out);                // "%lf"
bool scan_f64_n(const std::string& text, double* out, int count);   // "%lf %lf ..."
bool scan_i32_n(const std::string& text, int32_t* out, int count);  // "%i %i ..."

// The value of an element's first attribute when that attribute is `name`.
const char* first_attribute(const char** attributes, const char* name);

// Text made safe for XML character data: invalid UTF-8 bytes and characters
// XML does not allow (controls other than tab, LF and CR, U+FFFE, U+FFFF)
// become U+FFFD; '&', '<' and '>' are escaped as entities.
std::string xml_escape_text(std::string_view text);
// A CDATA section holding the text: invalid characters as above, and every
// "]]>" split across two sections ("]]" ends one, ">" starts the next), which
// reads back as the same text.
std::string xml_cdata(std::string_view text);

// printf-style append to a string.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korvane
