// The network view in the window: an access point added to the sample, the
// network computed, the best-server map showing two serving regions in the
// access points' colours, the SINR map, the probe listing both access points
// strongest first, then the added one turned off and deleted.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The last "trace: network map box X Y W H" line.
Box map_box(const std::string& output) {
  Box b;
  std::smatch m;
  std::string rest = output;
  const std::regex line("trace: network map box (-?[0-9]+) (-?[0-9]+) ([0-9]+) ([0-9]+)");
  while (std::regex_search(rest, m, line)) {
    b = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    rest = m.suffix();
  }
  return b;
}

TEST(NetworkView, SecondAccessPointServingRegionsSinrAndProbe) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();

  // A second access point: a copy of the transmitter 2 m east, on the next channel.
  ASSERT_TRUE(h.key("plus"));
  ASSERT_TRUE(h.wait_for("Network: added AP 2 at")) << h.output();
  // Two more steps east, so the two cells split the floor clearly.
  ASSERT_TRUE(h.key("n"));
  ASSERT_TRUE(h.wait_for("trace: network 2 access points")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: network map box")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");  // a redraw, so the shown frame is the last one
  ASSERT_TRUE(h.wait_idle());
  Screenshot server = h.screenshot();
  keep_shot(server, "network_best_server");
  const Box b = map_box(h.output());
  ASSERT_GT(b.w, 100) << h.output();
  ASSERT_GE(b.x, 0);
  ASSERT_LE(b.x + b.w, server.width);
  // Both access points serve a part of the map, each in its own colour.
  const double first = server.share_near(b.x, b.y, b.x + b.w, b.y + b.h, 230, 25, 75, 12);
  const double second = server.share_near(b.x, b.y, b.x + b.w, b.y + b.h, 60, 180, 75, 12);
  EXPECT_GT(first, 0.05) << "AP 1's region";
  EXPECT_GT(second, 0.05) << "AP 2's region";

  // The map key steps to SINR (best server, best signal, secondary, SINR).
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(h.key("m"));
  ASSERT_TRUE(h.wait_for("trace: network map sinr")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");
  ASSERT_TRUE(h.wait_idle());
  Screenshot sinr = h.screenshot();
  keep_shot(sinr, "network_sinr");
  EXPECT_LT(sinr.share_near(b.x, b.y, b.x + b.w, b.y + b.h, 230, 25, 75, 12), first / 4)
      << "the SINR map is not the serving map";
  EXPECT_GT(sinr.distinct_colours(b.x, b.y, b.x + b.w, b.y + b.h), 6);

  // The probe at the middle of the map lists both access points, strongest first.
  ASSERT_TRUE(h.hover(b.x + b.w / 2, b.y + b.h / 2));
  ASSERT_TRUE(h.wait_for("trace: network probe ")) << h.output();
  std::smatch m;
  const std::string out = h.output();
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex("trace: network probe (AP [12]) (-?[0-9.]+) dBm, (AP [12]) (-?[0-9.]+) dBm")))
      << out;
  EXPECT_NE(m[1], m[3]);
  EXPECT_GE(std::stod(m[2]), std::stod(m[4]));
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "network_probe");

  // The added access point is kept in the project record.
  EXPECT_NE(h.read_user_file("config.xml").find("<name> <![CDATA[AP 2]]> </name>"),
            std::string::npos);

  // Turned off, the network is the transmitter alone; deleted, the record has no network left.
  ASSERT_TRUE(h.key("d"));
  ASSERT_TRUE(h.wait_for("Network: AP 2 off")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: network 1 access points")) << h.output();
  ASSERT_TRUE(h.key("x"));
  ASSERT_TRUE(h.wait_for("Network: deleted AP 2")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key_down("Escape");
  EXPECT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  EXPECT_EQ(h.read_user_file("config.xml").find("<network>"), std::string::npos);
}

}  // namespace
}  // namespace korvane::test
