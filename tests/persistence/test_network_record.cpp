// The network of a project in its record: written only when the project has
// one, read back exactly, and bad values stop the read as any other.
#include <gtest/gtest.h>

#include <string>

#include "config_fixture.h"
#include "persistence/config.h"

namespace korvane {
namespace {

Network sample_network() {
  Network n;
  n.first_name = "hall ]]> <&>";
  n.first_channel = {Band::k2_4GHz, 6, 20};
  n.others.push_back({"east", {20, 6, 2.6}, {0.5, 0, 1}, 1, 17.5, {Band::k5GHz, 36, 80}, true});
  n.others.push_back({"attic", {4, 3, 5.2}, {}, 0, 12, {Band::k6GHz, 37, 160}, false});
  n.requirements = {-65, -72, 28, -92, 0.9};
  return n;
}

TEST(NetworkRecord, RoundTripKeepsEveryFieldAndTheText) {
  Config c = test::make_config(2, 1);
  c.history[1]->model.network = sample_network();
  const std::string first = config_to_xml(c);
  Config back;
  const ReadStatus s = load_config_from_buffer(first, back);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(back.project(1)->model.network, sample_network());
  EXPECT_TRUE(back.project(0)->model.network.is_default());
  EXPECT_EQ(config_to_xml(back), first);
  // Only the project with a network has the block; it follows the method parameters.
  EXPECT_EQ(first.find("<network>"), first.rfind("<network>"));
  EXPECT_NE(first.find("\t\t\t</raytracing>\n\t\t\t<network>\n\t\t\t\t<access_point>\n"),
            std::string::npos);
  // The transmitter's radio stays in <transmitter>: the first access point has no position.
  const size_t a = first.find("<access_point>"), b = first.find("</access_point>");
  EXPECT_EQ(first.substr(a, b - a).find("<position>"), std::string::npos);
}

TEST(NetworkRecord, AProjectWithoutOneReadsAsBefore) {
  Config c;
  ASSERT_TRUE(
      load_config_from_buffer("<config><projects><project><transmitter><position>1 2 3</position>"
                              "</transmitter></project></projects></config>",
                              c)
          .ok());
  EXPECT_TRUE(c.project(0)->model.network.is_default());
  EXPECT_EQ(config_to_xml(c).find("network"), std::string::npos);
}

TEST(NetworkRecord, BadValuesStopTheRead) {
  const std::string head = "<config><projects><project><network>";
  const std::string tail = "</network></project></projects></config>";
  const std::string first = "<access_point><name>a</name></access_point>";
  const char* cases[] = {
      "<access_point><band>5</band><channel>38</channel></access_point>",
      "<access_point><position>1 1 1</position></access_point>",  // the transmitter's
      "<access_point><colour>red</colour></access_point>",
      "<access_point><band>7</band></access_point>",
      "@<access_point><power_dbm>99</power_dbm></access_point>",
      "@<access_point><position>1 1 900</position></access_point>",
      "@<access_point><channel>x</channel></access_point>",
      "@<access_point><band>2.4</band><channel>6</channel><width>80</width></access_point>",
      "<requirements><sinr_db>high</sinr_db></requirements>",
      "<requirements><margin>3</margin></requirements>",
      "<station/>",
  };
  for (const char* inner : cases) {
    std::string xml = inner;
    if (xml[0] == '@') xml = first + xml.substr(1);  // a further access point
    Config c;
    const ReadStatus s = load_config_from_buffer(head + xml + tail, c);
    EXPECT_FALSE(s.ok()) << xml;
    EXPECT_EQ(c.size(), 0) << xml;
  }
}

}  // namespace
}  // namespace korvane
