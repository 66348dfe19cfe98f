// Help pages in the window: the tips button, a general link's marker, the page and its dismissal,
// and a help file that does not read.
#include <gtest/gtest.h>

#include <algorithm>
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
  ASSERT_TRUE(h.click(width - 152 + 106 + 11, 138 - 11 - 1)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: help page 27")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_GT(page_share(h.screenshot()), 0.9) << "the pale yellow page over the scene";

  ASSERT_TRUE(h.click((width - 360) / 2 + 6, height / 2));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_LT(page_share(h.screenshot()), 0.1) << "a click on the page closes it";

  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

TEST(Help, AHelpFileThatDoesNotReadEndsTheStart) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  h.write_user_file("help.xml",
                    "<help>\n<topic id=\"0\"><text>a</text></topic>\n"
                    "<topic id=\"2\"><text>c</text></topic>\n</help>\n");
  const RunResult run = h.run_to_end({});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Help parsing aborted at line 3\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace korvane::test
