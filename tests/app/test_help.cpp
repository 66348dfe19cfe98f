// Help pages in the window: the tips button, a general link's marker, the page and its dismissal,
// and a help file that does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

// The page's colour.
constexpr uint8_t kPageRgb[3] = {255, 239, 103};

// Share of the page's colour in the left margin of a page centred on the window.
double page_share(const Screenshot& shot) {
  const int x0 = (shot.width - 360) / 2;
  const int yc = shot.height / 2;
  return shot.share_near(x0 + 2, yc - 8, x0 + 12, yc + 8, kPageRgb[0], kPageRgb[1], kPageRgb[2],
                         12);
}

// Clicks, then waits until the picture has settled: a frame drawn after the click (a slow
// handler draws nothing for a while and would look idle), then no more animation.
bool click_and_settle(WindowHarness& h, int x, int y) {
  const int frames = h.count("trace: frame ");
  return h.click(x, y) && h.wait_for("trace: frame ", 20s, frames) && h.wait_idle();
}

TEST(Help, TipsMarkerOpensAPageThatAClickCloses) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));

  // The tips button: twelfth place of the right group, laid out from the right edge.
  const int tips_x = std::max(width, 1028) - 12 * 39 - 46 + 19;
  ASSERT_TRUE(h.click(tips_x, 23)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: help mode 1")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_LT(page_share(h.screenshot()), 0.1);

  // The "Introduction" link's marker, right of its name at the top of the column.
  ASSERT_TRUE(click_and_settle(h, width - 152 + 106 + 11, 138 - 11 - 1)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: help page 27")) << h.output();
  EXPECT_GT(page_share(h.screenshot()), 0.9) << "the pale yellow page over the scene";

  ASSERT_TRUE(click_and_settle(h, (width - 360) / 2 + 6, height / 2));
  EXPECT_LT(page_share(h.screenshot()), 0.1) << "a click on the page closes it";

  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

// The value of the configuration's <help> element, -1 when it is missing.
int help_flags(const std::string& config) {
  const size_t at = config.find("<help>");
  int value = -1;
  if (at != std::string::npos) std::sscanf(config.c_str() + at, "<help> %i", &value);
  return value;
}

TEST(Help, FirstOpeningOfAPanelShowsItsPageOnceAndTheConfigurationKeepsIt) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  const int projects_x = 7 + 19, signals_x = 7 + 3 * 39 + 19, toolbar_y = 23;

  // The project browser's first opening shows its page over the scene.
  ASSERT_TRUE(click_and_settle(h, projects_x, toolbar_y)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: project browser open")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: help page 1")) << h.output();
  EXPECT_GT(page_share(h.screenshot()), 0.9) << "the project browser's page";
  ASSERT_TRUE(click_and_settle(h, (width - 360) / 2 + 6, height / 2));  // dismissed by a click

  // Closed and opened again in the same run: no page.
  ASSERT_TRUE(h.click(projects_x, toolbar_y)) << h.diagnostics();
  ASSERT_TRUE(h.click(projects_x, toolbar_y)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: project browser open", 20s, 1)) << h.output();
  ASSERT_TRUE(h.click(projects_x, toolbar_y)) << h.diagnostics();  // closed for the signals button
  ASSERT_TRUE(h.wait_idle());

  // The snapshot browser shows its page; its "New Signal" cell opens the settings dialog,
  // which clears its bit and has no page.
  ASSERT_TRUE(h.click(signals_x, toolbar_y)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: snapshot browser open")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: help page 3")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click((width - 360) / 2 + 6, height / 2));  // dismissed by a click
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(82, 22 + 54));
  ASSERT_TRUE(h.wait_for("trace: settings dialog")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: first use 16")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: help page"), 2) << h.output();
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
  EXPECT_EQ(help_flags(h.read_user_file("config.xml")), 65535 & ~1 & ~4 & ~16);

  // After a restart the project browser opens without its page.
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(click_and_settle(h, projects_x, toolbar_y)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: project browser open")) << h.output();
  EXPECT_EQ(h.count("trace: help page"), 0) << h.output();
  EXPECT_LT(page_share(h.screenshot()), 0.1);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
  EXPECT_EQ(help_flags(h.read_user_file("config.xml")), 65535 & ~1 & ~4 & ~16);
}

TEST(Help, AHelpFileThatDoesNotReadEndsTheStart) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  h.write_user_file("help.xml",
                    "<help>\n<topic id=\"0\"><text>a</text></topic>\n"
                    "<topic id=\"2\"><text>c</text></topic>\n</help>\n");
  const RunResult run = h.run_to_end({});
  EXPECT_EQ(run.exit_code, 1);
  // The message names the file.
  const std::string file = (h.user_folder() / "help.xml").string();
  EXPECT_NE(run.err.find("Help parsing aborted at line 3 (" + file + ")\n"), std::string::npos)
      << run.err;
}

// The About page names the version and the data folder the program really uses (it named the
// usual folder, whatever XDG_DATA_HOME said, and no version).
TEST(Help, AboutPageShowsTheVersionAndTheRealDataFolder) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  const int tips_x = std::max(width, 1028) - 12 * 39 - 46 + 19;
  ASSERT_TRUE(h.click(tips_x, 23)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: help mode 1")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  // The "About" link's marker, the last of the column.
  ASSERT_TRUE(click_and_settle(h, width - 152 + 106 + 11, 306 - 11 - 1)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: help page 28")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: help text About Korvane")) << h.output();
  const std::string out = h.output();
  const size_t at = out.find("trace: help text About Korvane");
  const std::string page = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(page.find("Version " KORVANE_TEST_VERSION "."), std::string::npos) << page;
  std::string folder = h.user_folder().string();
  folder.insert(folder.begin(), '(');
  folder.push_back(')');
  EXPECT_NE(page.find(folder), std::string::npos) << page;
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

}  // namespace
}  // namespace korvane::test
