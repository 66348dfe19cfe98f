// Streaming XML reading, the one expat driver of the program's readers: the
// document is fed to expat in chunks (files and buffers in blocks of 512
// bytes), the text of each element is gathered in a buffer (emptied at every
// start tag) up to a limit the reader chooses, and handed to the reader at the
// element's end. A reader stops the parse by returning false from a callback;
// expat then reports "parsing aborted", and no later event reaches the reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// expat's parser, declared here so that readers need not include expat.
struct XML_ParserStruct;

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
  // text: the character data since the last start tag, at most the parser's
  // text limit.
  virtual bool end_element(std::string_view name, const std::string& text) = 0;
  // Called once per element, when its text passes the limit: the text is cut
  // at the last whole UTF-8 character that fits, and the rest of it is dropped.
  // False stops the parse at once.
  virtual bool text_over_limit() { return true; }
};

// Text limit of the catalogues and the configuration. Large enough for three
// "%.8f" numbers of any double (about 960 bytes), so every value the program
// writes reads back unchanged.
inline constexpr size_t kXmlTextLimit = 1023;

// Size of the blocks files and buffers are read in; the first shorter block is
// the final one.
inline constexpr size_t kXmlBlockSize = 512;

// The longest run of a document in which expat reports nothing (one comment, tag
// or attribute value; element text is reported as it goes and never counts): a
// longer one fails as "token too large". The program writes none longer than a
// few hundred bytes.
inline constexpr size_t kXmlTokenLimit = 1u << 20;

struct XmlParseResult {
  bool ok = true;
  std::string error_text;  // expat's description of the error
  unsigned long line = 0;  // line at which the parse stopped
  uint64_t feeds = 0;      // chunks handed to expat
};

// One parse of one document.
class XmlParser {
 public:
  // `text_limit`: the most bytes of element text handed to the handler.
  XmlParser(XmlElementHandler& handler, size_t text_limit);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // False when expat could not make a parser (out of memory); feed() then fails.
  bool valid() const { return parser_ != nullptr; }
  // Passes the next chunk of the document, `final` with the last one; false once
  // the document is malformed or the handler stopped the parse.
  bool feed(const char* data, size_t size, bool final);
  // Stops the parse from inside a callback (as a handler's false does).
  void stop();

  // Why the parse failed ("out of memory" when there is no parser) and the
  // line it had reached.
  const char* error_text() const;
  unsigned long line() const;
  // Byte offset in the whole input of the event being handled, and its length.
  long long event_offset() const;
  int event_length() const;
  // The current element's text passed the limit (until the next start tag).
  bool text_cut() const { return cut_; }

  // Limits checked by parse_xml_blocks(): the longest run without an event
  // (kXmlTokenLimit unless set; 0: none) and the whole document's size (0: none).
  void set_token_limit(size_t bytes) { token_limit_ = bytes; }
  void set_document_limit(uint64_t bytes) { document_limit_ = bytes; }
  size_t token_limit() const { return token_limit_; }
  uint64_t document_limit() const { return document_limit_; }
  // Events expat has reported so far (tags, text, comments, instructions).
  uint64_t events() const { return events_; }
  // A tag, comment or instruction longer than the token limit stopped the parse.
  bool token_over() const { return token_over_; }

 private:
  static void on_start(void* self, const char* name, const char** attributes);
  static void on_end(void* self, const char* name);
  static void on_text(void* self, const char* data, int length);
  // Counts an event; false (the parse stopped) when the token behind it is over the limit.
  bool count_token();
  static void on_other(void* self, const char*);
  static void on_instruction(void* self, const char*, const char*);

  ::XML_ParserStruct* parser_ = nullptr;
  XmlElementHandler& handler_;
  size_t limit_;
  std::string text_;
  bool cut_ = false;
  bool stopped_ = false;
  size_t token_limit_ = kXmlTokenLimit;
  uint64_t document_limit_ = 0;
  uint64_t events_ = 0;
  bool token_over_ = false;
};

// Reads up to `size` bytes into `block`; the number read, or -1 on a read error.
using XmlBlockSource = std::function<long(char* block, size_t size)>;
XmlBlockSource xml_stream_source(FILE* file);
XmlBlockSource xml_buffer_source(std::string_view data);

// Feeds the parser blocks of kXmlBlockSize until the first shorter one. A read
// error counts as a parse failure ("read error"). While expat reports nothing
// (it is inside one long token, which it scans again from its start on every
// feed) the blocks are gathered into feeds as long as the run so far, so a long
// token costs linear time rather than quadratic; the parser's token and
// document limits fail the parse ("token too large", "document too large").
XmlParseResult parse_xml_blocks(XmlParser& parser, const XmlBlockSource& source);
// Parses a whole stream, or a buffer in memory, with the given text limit.
XmlParseResult parse_xml_stream(FILE* file, XmlElementHandler& handler, size_t text_limit);
XmlParseResult parse_xml_buffer(std::string_view data, XmlElementHandler& handler,
                                size_t text_limit);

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
