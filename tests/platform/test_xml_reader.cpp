#include "platform/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Writes down every event it is given; stops where told to.
class Recorder : public XmlElementHandler {
 public:
  std::vector<std::string> events;
  std::string refuse_start;  // element whose start tag stops the parse
  bool continue_over_limit = true;

  bool start_element(std::string_view name, const char**) override {
    events.push_back("<" + std::string(name));
    return name != refuse_start;
  }
  bool end_element(std::string_view name, const std::string& text) override {
    events.push_back("/" + std::string(name) + "=" + text);
    return true;
  }
  bool text_over_limit() override {
    events.push_back("over");
    return continue_over_limit;
  }
};

struct LimitCase {
  const char* what;
  size_t limit;
  size_t before;     // ASCII bytes before the last character
  const char* last;  // the last character of the text (one to four bytes)
  size_t kept;       // bytes of text the reader is given (the entity's '&' included)
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.what;
}

class XmlTextLimit : public ::testing::TestWithParam<LimitCase> {};

// The text is followed by an entity, which expat hands over as a chunk of its
// own: once the text is cut nothing after it may be appended.
TEST_P(XmlTextLimit, KeepsWholeCharactersUpToTheLimit) {
  const LimitCase& c = GetParam();
  const std::string text = std::string(c.before, 'x') + c.last;
  // Comments of several lengths move the text across the 512-byte blocks.
  for (size_t shift : {0u, 300u, 509u}) {
    SCOPED_TRACE(shift);
    const std::string doc =
        "<!--" + std::string(shift, 'c') + "-->\n<r><v>" + text + "&amp;</v></r>";
    Recorder r;
    const XmlParseResult result = parse_xml_buffer(doc, r, c.limit);
    ASSERT_TRUE(result.ok) << result.error_text;
    const bool over = text.size() + 1 > c.limit;
    const std::string kept = over ? text.substr(0, c.kept) : text + "&";
    ASSERT_EQ(kept.size(), c.kept);
    std::vector<std::string> expected = {"<r", "<v"};
    if (over) expected.push_back("over");
    expected.push_back("/v=" + kept);
    expected.push_back("/r=" + kept);  // text is only emptied by a start tag
    EXPECT_EQ(r.events, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, XmlTextLimit,
    ::testing::Values(
        // The ampersand after the text is the byte that fills or passes the limit.
        LimitCase{"511: text and entity fill the limit", 511, 509, "x", 511},
        LimitCase{"511: the entity passes the limit", 511, 510, "x", 511},
        LimitCase{"511: two-byte character across the limit", 511, 510, "\xC3\xA9", 510},
        LimitCase{"511: three-byte character ending at the limit", 511, 508, "\xE2\x82\xAC", 511},
        LimitCase{"511: four-byte character across the limit", 511, 509, "\xF0\x9D\x84\x9E", 509},
        LimitCase{"1023: text and entity fill the limit", 1023, 1021, "x", 1023},
        LimitCase{"1023: the entity passes the limit", 1023, 1022, "x", 1023},
        LimitCase{"1023: two-byte character across the limit", 1023, 1022, "\xC3\xA9", 1022},
        LimitCase{"1023: four-byte character ending at the limit", 1023, 1019, "\xF0\x9D\x84\x9E",
                  1023},
        LimitCase{"1023: three-byte character across the limit", 1023, 1021, "\xE2\x82\xAC",
                  1021}));

TEST(XmlParser, HandlerThatRefusesTheCutStopsAtOnce) {
  // The text passes the limit on line 2; its end tag is on line 4.
  const std::string doc = "<r>\n" + std::string(600, 'x') + "\n\n</r>";
  Recorder go_on;
  const XmlParseResult whole = parse_xml_buffer(doc, go_on, 511);
  EXPECT_TRUE(whole.ok);
  ASSERT_EQ(go_on.events.size(), 3u);
  EXPECT_EQ(go_on.events[2], "/r=\n" + std::string(510, 'x'));

  Recorder stop;
  stop.continue_over_limit = false;
  const XmlParseResult stopped = parse_xml_buffer(doc, stop, 511);
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error_text, "parsing aborted");
  EXPECT_EQ(stopped.line, 2u);
  EXPECT_EQ(stop.events, (std::vector<std::string>{"<r", "over"}));
}

TEST(XmlParser, TextIsEmptiedAtEveryStartTagAndNothingFollowsAStop) {
  Recorder r;
  r.refuse_start = "bad";
  const XmlParseResult result =
      parse_xml_buffer("<a>one<b>two</b>three<bad/><c/></a>", r, kXmlTextLimit);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error_text, "parsing aborted");
  // The end of the refused empty element is not delivered.
  EXPECT_EQ(r.events, (std::vector<std::string>{"<a", "<b", "/b=two", "<bad"}));
}

TEST(XmlParser, StreamsReportReadErrorsAndMalformedDocuments) {
  Recorder r;
  FILE* folder = std::fopen(::testing::TempDir().c_str(), "rb");
  ASSERT_NE(folder, nullptr);
  const XmlParseResult unreadable = parse_xml_stream(folder, r, kXmlTextLimit);
  std::fclose(folder);
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.error_text, "read error");

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string doc = "<r>\n" + std::string(700, ' ') + "\n<v>1</v>\n<v>";
  std::fwrite(doc.data(), 1, doc.size(), file);
  std::rewind(file);
  const XmlParseResult broken = parse_xml_stream(file, r, kXmlTextLimit);
  std::fclose(file);
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.error_text, "no element found");
  EXPECT_EQ(broken.line, 4u);
}

// expat scans a token it has not seen the end of again from its start at every feed, so
// 512-byte feeds made a long comment cost quadratic time (a 4 MB one took 14 s). Long quiet
// runs are fed in chunks as long as the run so far, and a run beyond the limit is refused.
TEST(XmlParser, LongTokensAreFedInGrowingChunksAndRefusedBeyondTheLimit) {
  const size_t big = kXmlTokenLimit - 4096;
  struct Case {
    const char* what;
    std::string doc;
    bool ok;
    const char* error;
    uint64_t most_feeds;
  };
  const std::string tail = "<v>1</v></r>";
  const Case cases[] = {
      {"comment under the limit",
       "<r>" + std::string("<!--") + std::string(big, 'c') + "-->" + tail, true, "", 40},
      {"attribute under the limit", "<r><v a=\"" + std::string(big, 'a') + "\">1</v></r>", true, "",
       40},
      // Element text is reported as it arrives: it is never one token.
      {"text over the limit", "<r><t>" + std::string(3 * kXmlTokenLimit, 't') + "</t>" + tail, true,
       "", 3 * kXmlTokenLimit / kXmlBlockSize + 10},
      {"comment over the limit", "<r><!--" + std::string(kXmlTokenLimit + 4096, 'c') + "-->" + tail,
       false, "token too large", 40},
      {"tag name over the limit", "<r><" + std::string(kXmlTokenLimit + 4096, 'n') + "/></r>",
       false, "token too large", 40},
  };
  for (const Case& c : cases) {
    Recorder r;
    const XmlParseResult result = parse_xml_buffer(c.doc, r, kXmlTextLimit);
    EXPECT_EQ(result.ok, c.ok) << c.what << ": " << result.error_text;
    EXPECT_EQ(result.error_text, c.error) << c.what;
    EXPECT_LE(result.feeds, c.most_feeds) << c.what;
    if (c.ok) {
      EXPECT_EQ(r.events.back(), "/r=1") << c.what;
    }
  }
}

TEST(XmlParser, DocumentLimitStopsTheParse) {
  Recorder r;
  XmlParser parser(r, kXmlTextLimit);
  parser.set_document_limit(4096);
  const std::string doc = "<r>" + std::string(8192, ' ') + "</r>";
  const XmlParseResult over = parse_xml_blocks(parser, xml_buffer_source(doc));
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error_text, "document too large");
  Recorder fits;
  XmlParser small(fits, kXmlTextLimit);
  small.set_document_limit(doc.size());
  EXPECT_TRUE(parse_xml_blocks(small, xml_buffer_source(doc)).ok);
}

}  // namespace
}  // namespace korvane
