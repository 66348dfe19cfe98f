#include "platform/xml_reader.h"

#include <expat.h>

#include <cstdarg>
#include <cstring>
#include <functional>

namespace korvane {
namespace {

constexpr size_t kBlockSize = 512;

struct ParseState {
  XML_Parser parser = nullptr;
  XmlElementHandler* handler = nullptr;
  std::string text;
};

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ParseState*>(user);
  state->text.clear();
  if (!state->handler->start_element(name, attributes)) XML_StopParser(state->parser, XML_FALSE);
}

void on_end(void* user, const XML_Char* name) {
  auto* state = static_cast<ParseState*>(user);
  if (!state->handler->end_element(name, state->text)) XML_StopParser(state->parser, XML_FALSE);
}

void on_text(void* user, const XML_Char* data, int length) {
  auto* state = static_cast<ParseState*>(user);
  size_t room = kXmlTextLimit - state->text.size();
  size_t n = static_cast<size_t>(length);
  if (n > room) {
    n = room;
    // Do not split a character: back off over continuation bytes.
    while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) --n;
  }
  state->text.append(data, n);
}

XmlParseResult run(const std::function<long(char*, size_t)>& read_block,
                   XmlElementHandler& handler) {
  XmlParseResult result;
  ParseState state;
  state.handler = &handler;
  state.parser = XML_ParserCreate(nullptr);
  if (state.parser == nullptr) {
    result.ok = false;
    result.error_text = "out of memory";
    return result;
  }
  XML_SetUserData(state.parser, &state);
  XML_SetElementHandler(state.parser, on_start, on_end);
  XML_SetCharacterDataHandler(state.parser, on_text);
  char block[kBlockSize];
  for (;;) {
    long n = read_block(block, kBlockSize);
    if (n < 0) {
      result.ok = false;
      result.error_text = "read error";
      result.line = XML_GetCurrentLineNumber(state.parser);
      break;
    }
    const bool final = static_cast<size_t>(n) < kBlockSize;
    if (XML_Parse(state.parser, block, static_cast<int>(n), final) == XML_STATUS_ERROR) {
      result.ok = false;
      result.error_text = XML_ErrorString(XML_GetErrorCode(state.parser));
      result.line = XML_GetCurrentLineNumber(state.parser);
      break;
    }
    if (final) break;
  }
  XML_ParserFree(state.parser);
  return result;
}

}  // namespace

XmlParseResult parse_xml_stream(FILE* file, XmlElementHandler& handler) {
  return run(
      [file](char* block, size_t size) -> long {
        size_t n = std::fread(block, 1, size, file);
        if (n < size && std::ferror(file)) return -1;
        return static_cast<long>(n);
      },
      handler);
}

XmlParseResult parse_xml_buffer(std::string_view data, XmlElementHandler& handler) {
  size_t pos = 0;
  return run(
      [&](char* block, size_t size) -> long {
        size_t n = std::min(size, data.size() - pos);
        if (n > 0) std::memcpy(block, data.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
      },
      handler);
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

bool scan_i32(const std::string& text, int32_t& out) {
  int v = 0;
  if (std::sscanf(text.c_str(), "%i", &v) != 1) return false;
  out = v;
  return true;
}

bool scan_u32(const std::string& text, uint32_t& out) {
  unsigned v = 0;
  if (std::sscanf(text.c_str(), "%u", &v) != 1) return false;
  out = v;
  return true;
}

bool scan_f64(const std::string& text, double& out) {
  return std::sscanf(text.c_str(), "%lf", &out) == 1;
}

bool scan_f64_n(const std::string& text, double* out, int count) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    int used = 0;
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
      const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
      if (overlong || surrogate || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF) valid = false;
    }
    if (valid) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
}

}  // namespace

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
    out.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, format, copy);
    out.resize(old + static_cast<size_t>(n));
  }
  va_end(copy);
}

}  // namespace korvane
