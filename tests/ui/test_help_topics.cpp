/*
 * Checks the loading of help texts from the bundled help.xml, from small documents built in memory
 * and from a path that does not exist. The in-memory tests put documents together with
 * topic_xml(), pass them to load_help_topics_from_buffer() and compare the returned ReadStatus and
 * the filled HelpTopics. Ids in a document start at 0 and must follow without gaps, while topic()
 * counts from 1. A refused document keeps the topics begun before the fault, whereas a missing
 * file leaves the list empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/help_topics.h"

namespace korvane::ui {
namespace {

// The text goes in unescaped, so callers can pass entities or tags for the parser to meet. Each
// topic takes three lines, on which the line numbers expected below depend.
std::string topic_xml(int id, const std::string& text) {
  return "\t<topic id=\"" + std::to_string(id) + "\">\n\t\t<text>" + text + "</text>\n\t</topic>\n";
}

TEST(HelpTopics, BundledPagesCoverEveryTopicTheInterfaceUses) {
  HelpTopics topics;
  ReadStatus status =
      load_help_topics(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/help.xml", topics);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_GE(topics.texts.size(), 36u);
  for (int n = 1; n <= 36; ++n) {
    if (n == 33) continue;  // no element of the interface refers to it
    const std::string* text = topics.topic(n);
    ASSERT_NE(text, nullptr) << "topic " << n;
    EXPECT_GT(text->size(), 20u) << "topic " << n;
    EXPECT_LE(text->size(), kHelpTextLimit) << "topic " << n;
  }
}

TEST(HelpTopics, TopicNumberIsIdPlusOne) {
  std::string doc = "<help>\n";
  for (int id = 0; id < 36; ++id) doc += topic_xml(id, "page " + std::to_string(id));
  doc += "</help>\n";
  HelpTopics topics;
  ASSERT_TRUE(load_help_topics_from_buffer(doc, topics).ok());
  ASSERT_NE(topics.topic(33), nullptr);
  EXPECT_EQ(*topics.topic(33), "page 32");
  EXPECT_EQ(topics.topic(0), nullptr);
  EXPECT_EQ(topics.topic(37), nullptr);
}

TEST(HelpTopics, KeepsTextAsWritten) {
  // The literal is split before the "d" because a hex escape takes in every hex digit that follows
  // it, and "\xBCd" would be read as one escape.
  const std::string text =
      "B\xC3\xBCro 3 \xE2\x80\x93 S\xC3\xBC"
      "d\n\nline &amp; more";
  HelpTopics topics;
  ASSERT_TRUE(load_help_topics_from_buffer("<help>" + topic_xml(0, text) + "</help>", topics).ok());
  ASSERT_EQ(topics.texts.size(), 1u);
  EXPECT_EQ(topics.texts[0],
            "B\xC3\xBCro 3 \xE2\x80\x93 S\xC3\xBC"
            "d\n\nline & more");
}

struct BadHelp {
  const char* name;
  std::string document;
  const char* message;  // expected start of the message line
  size_t topics_kept;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadHelp.
void PrintTo(const BadHelp& c, std::ostream* os) {
  *os << c.name;
}

class HelpTopicsRefused : public testing::TestWithParam<BadHelp> {};

TEST_P(HelpTopicsRefused, ReportsTheLineOfTheFault) {
  HelpTopics topics;
  ReadStatus status = load_help_topics_from_buffer(GetParam().document, topics);
  EXPECT_EQ(status.code, ReadStatus::kFatal);
  // The whole message is compared, including its closing newline.
  EXPECT_EQ(status.message, GetParam().message);
  EXPECT_EQ(topics.texts.size(), GetParam().topics_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, HelpTopicsRefused,
    testing::Values(
        BadHelp{"id_gap", "<help>\n" + topic_xml(0, "a") + topic_xml(2, "c") + "</help>\n",
                "Help parsing aborted at line 5\n", 1},
        BadHelp{"id_not_first", "<help>\n<topic x=\"1\" id=\"0\"><text>a</text></topic>\n</help>\n",
                "Help parsing aborted at line 2\n", 0},
        BadHelp{"unknown_element", "<help>\n" + topic_xml(0, "a") + "<page/>\n</help>\n",
                "Help parsing aborted at line 5\n", 1},
        BadHelp{"element_in_text", "<help>\n" + topic_xml(0, "a <b>bold</b>") + "</help>\n",
                "Help parsing aborted at line 3\n", 1},
        BadHelp{"text_over_511", "<help>\n" + topic_xml(0, std::string(512, 'x')) + "</help>\n",
                "Help text longer than 511 characters at line 3\n", 1},
        BadHelp{"broken_xml", "<help>\n" + topic_xml(0, "a") + "<topic id=\"1\">\n",
                "Help no element found at line 6\n", 2}),
    [](const testing::TestParamInfo<BadHelp>& info) { return std::string(info.param.name); });

TEST(HelpTopics, TextOfExactly511CharactersIsKept) {
  HelpTopics topics;
  const std::string text(511, 'y');
  ASSERT_TRUE(load_help_topics_from_buffer("<help>" + topic_xml(0, text) + "</help>", topics).ok());
  EXPECT_EQ(topics.texts[0], text);
}

TEST(HelpTopics, MissingFileLeavesNoTopics) {
  HelpTopics topics;
  // The old entry shows that the list is emptied even when no file can be opened.
  topics.texts.push_back("stale");
  ReadStatus status = load_help_topics("/nonexistent/help.xml", topics);
  EXPECT_EQ(status.code, ReadStatus::kNotFound);
  EXPECT_EQ(status.message, "Error! Help file not found: (/nonexistent/help.xml)\n");
  EXPECT_TRUE(topics.texts.empty());
}

}  // namespace
}  // namespace korvane::ui
