// The help pages: numbered texts read from "help.xml". The interface refers
// to a page by its topic number n, which is the topic's id + 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/xml_reader.h"

namespace korvane::ui {

// Longest page text kept, in bytes (the page is built from one 512-byte buffer).
inline constexpr size_t kHelpTextLimit = 511;

struct HelpTopics {
  std::vector<std::string> texts;  // texts[id]; topic number n is texts[n - 1]

  // The page of topic number n, or null when there is no such topic.
  const std::string* topic(int n) const;
};

// Reads "help.xml" into `topics` (replacing what was held). The document is
// <help>, then <topic id="0">, <topic id="1">, ... in order, each holding one
// <text>. Missing file: no topics, kNotFound,
// "Error! Help file not found: (%s)\n". Anything else that does not read (an
// element not allowed, an id out of order, a text over kHelpTextLimit bytes,
// broken XML): kFatal, "Help %s at line %lu\n"; `topics` keeps the pages read
// before the fault.
ReadStatus load_help_topics(const std::string& path, HelpTopics& topics);
ReadStatus load_help_topics_from_buffer(std::string_view data, HelpTopics& topics);

}  // namespace korvane::ui
