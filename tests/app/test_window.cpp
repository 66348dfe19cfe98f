// The program as a user meets it: started on a private X display, driven with
// xdotool, checked through its console lines, files and pictures.
#include <gtest/gtest.h>

#include <string>

#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

TEST(Window, FirstStartSeedsAndOpensTheSampleInEditing) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  EXPECT_NE(h.output().find("trace: state 0\n"), std::string::npos);
  EXPECT_EQ(h.output().find("trace: state 4\n"), std::string::npos);
  EXPECT_EQ(h.window_title(), "Korvane - Sample office");
  for (const char* file : {"materials.xml", "textures.xml", "project_add.png", "config.xml"})
    EXPECT_TRUE(std::filesystem::exists(h.user_folder() / file)) << file;
  ASSERT_TRUE(h.key("Escape"));
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_NE(h.read_user_file("config.xml").find("Sample office"), std::string::npos);
}

}  // namespace
}  // namespace korvane::test
