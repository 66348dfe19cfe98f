/*
 * Reads the help pages with a small state machine driven by the XML parser's element callbacks.
 * Both loaders empty the list, let a HelpReader append pages straight into it, and pass the parse
 * result to finish, which turns it into a status and message. A callback that returns false
 * refuses the document, and the pages appended up to then stay in the list.
 */
#include "ui/help_topics.h"

#include <cstdio>

namespace korvane::ui {
namespace {

class HelpReader final : public XmlElementHandler {
 public:
  explicit HelpReader(std::vector<std::string>& texts) : texts_(texts) {}

  bool start_element(std::string_view name, const char** attributes) override {
    switch (state_) {
      case kExpectHelp:
        if (name != "help") return false;
        state_ = kExpectTopic;
        return true;
      case kExpectTopic: {
        if (name != "topic") return false;
        const char* id = first_attribute(attributes, "id");
        int32_t value = 0;
        // The id must equal the number of pages already held, so ids run 0, 1, 2 without gaps or
        // repeats and each page lands at the index of its id.
        if (id == nullptr || !scan_i32(id, value) || value < 0 ||
            static_cast<size_t>(value) != texts_.size())
          return false;
        // The page is added empty before its text is read, so a topic whose text fails still
        // leaves an empty last page.
        texts_.emplace_back();
        state_ = kExpectText;
        return true;
      }
      case kExpectText:
        if (name != "text") return false;
        state_ = kInText;
        text_cut_ = false;
        return true;
      default:
        return false;
    }
  }

  // A page's text over the limit fails the read at its end tag; longer text
  // elsewhere (white space between the elements) is no fault.
  bool text_over_limit() override {
    // Only noted here; end_element refuses the page later, which lets too_long tell this case from
    // other errors.
    if (state_ == kInText) text_cut_ = true;
    return true;
  }

  bool end_element(std::string_view name, const std::string& text) override {
    if (state_ == kInText && name == "text") {
      if (text_cut_) {
        too_long_ = true;
        return false;
      }
      texts_.back() += text;
      state_ = kExpectText;
      return true;
    }
    // A topic may close without a text element, which leaves its page empty.
    if (state_ == kExpectText && name == "topic") {
      state_ = kExpectTopic;
      return true;
    }
    if (state_ == kExpectTopic && name == "help") {
      state_ = kDone;
      return true;
    }
    return false;
  }

  bool too_long() const { return too_long_; }

 private:
  enum State { kExpectHelp, kExpectTopic, kExpectText, kInText, kDone };
  std::vector<std::string>& texts_;
  State state_ = kExpectHelp;
  bool text_cut_ = false;
  bool too_long_ = false;
};

ReadStatus finish(const XmlParseResult& parsed, const HelpReader& reader) {
  if (parsed.ok) return ReadStatus::success();
  ReadStatus status;
  status.code = ReadStatus::kFatal;
  // The 511 in the message repeats kHelpTextLimit, so the two have to change together.
  const std::string what =
      reader.too_long() ? "text longer than 511 characters" : parsed.error_text;
  append_format(status.message, "Help %s at line %lu\n", what.c_str(), parsed.line);
  return status;
}

}  // namespace

// Testing n < 1 first keeps a negative n from wrapping to a huge size_t. Topic 1 is texts[0]. The
// pointer refers into texts, so a reload makes it invalid.
const std::string* HelpTopics::topic(int n) const {
  if (n < 1 || static_cast<size_t>(n) > texts.size()) return nullptr;
  return &texts[static_cast<size_t>(n) - 1];
}

ReadStatus load_help_topics(const std::string& path, HelpTopics& topics) {
  topics.texts.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ReadStatus status;
    status.code = ReadStatus::kNotFound;
    append_format(status.message, "Error! Help file not found: (%s)\n", path.c_str());
    return status;
  }
  HelpReader reader(topics.texts);
  XmlParseResult parsed = parse_xml_stream(file, reader, kHelpTextLimit);
  std::fclose(file);
  return finish(parsed, reader);
}

ReadStatus load_help_topics_from_buffer(std::string_view data, HelpTopics& topics) {
  topics.texts.clear();
  HelpReader reader(topics.texts);
  return finish(parse_xml_buffer(data, reader, kHelpTextLimit), reader);
}

}  // namespace korvane::ui
