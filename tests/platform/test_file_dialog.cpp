/*
 * Checks how a desktop file chooser is found, given its arguments, run as a child process and read
 * back. No real chooser is needed: the fixture writes small shell scripts into a temporary folder,
 * and those stand in for the program. The searching tests pass the override and the search path as
 * plain strings, so the process environment does not matter. The process tests follow one order:
 * start(), then wait() or repeated poll() until the status leaves kRunning, and only then path().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog.h"

namespace korvane::platform {
namespace {

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvane_dialog_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable array and not a
    // string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An executable script in the test folder.
  std::string script(const std::string& name, const std::string& body) {
    // The name may hold a subfolder, as in "bin2/kdialog", but that folder must already exist
    // because the stream does not create it.
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary, so the script is flushed and closed by the end of this statement,
    // before it can be run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // A file made by ofstream has no execute bits, and without them the script could neither be
    // started nor count as found.
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
};

TEST_F(FileDialogTest, OverrideWinsThenZenityThenKdialog) {
  const std::string bin1 = dir_ + "/bin1", bin2 = dir_ + "/bin2";
  mkdir(bin1.c_str(), 0755);
  mkdir(bin2.c_str(), 0755);
  script("bin2/kdialog", "exit 0\n");
  const std::string path = bin1 + ":" + bin2;

  // A null override falls through to the search, which has to pass the empty bin1 and go on to
  // bin2.
  auto found = find_file_dialog(nullptr, path.c_str());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, FileDialogProgram::kKdialog);
  EXPECT_EQ(found->path, bin2 + "/kdialog");

  script("bin2/zenity", "exit 0\n");
  // An empty override counts as none. Both programs now lie in bin2, so the result shows the
  // preference for zenity and not folder order.
  found = find_file_dialog("", path.c_str());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, FileDialogProgram::kZenity);

  // Nothing exists at this path in the test: the override is handed back as given, blank included,
  // ahead of the zenity that the search would find.
  found = find_file_dialog("/opt/my dialog", path.c_str());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, FileDialogProgram::kOverride);
  EXPECT_EQ(found->path, "/opt/my dialog");

  // A file that is not executable does not count; nothing found is nothing.
  std::ofstream(bin1 + "/zenity") << "not a program";
  EXPECT_FALSE(find_file_dialog(nullptr, bin1.c_str()));
  EXPECT_FALSE(find_file_dialog(nullptr, nullptr));
}

TEST_F(FileDialogTest, ArgumentsForEachProgram) {
  EXPECT_EQ(
      open_file_arguments({FileDialogProgram::kZenity, "/usr/bin/zenity"}, "Floor plan"),
      (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--title=Floor plan"}));
  const auto kd = open_file_arguments({FileDialogProgram::kKdialog, "/usr/bin/kdialog"}, "T");
  // Guards the kd[0] below, since indexing an empty vector would be undefined.
  ASSERT_GE(kd.size(), 3u);
  EXPECT_EQ(kd[0], "/usr/bin/kdialog");
  EXPECT_NE(std::find(kd.begin(), kd.end(), "--getopenfilename"), kd.end());
}

TEST_F(FileDialogTest, PathWithBlanksQuotesAndDashComesBackUnchanged) {
  // The script prints its own arguments back: each reaches it as one argument, untouched.
  const std::string echo = script("echo-dialog", "printf '%s\\n' \"$2\"\n");
  // A shell would split, expand or cut this text at its blanks, quotes, $HOME and semicolon. It is
  // the third element of the list given to start(), so the script sees it as $2; only the newline
  // added by printf may be missing from path().
  const std::string odd = "-rf \"my plan\" 'x' $HOME ;ls.png";
  FileDialogProcess dialog;
  ASSERT_TRUE(dialog.start({echo, "--file-selection", odd}));
  EXPECT_EQ(dialog.wait(), FileDialogProcess::Status::kChosen);
  EXPECT_EQ(dialog.path(), odd);
  EXPECT_FALSE(dialog.running());
}

TEST_F(FileDialogTest, PollSeesTheAnswerWithoutBlocking) {
  const std::string slow = script("slow", "sleep 0.3\nprintf '/tmp/a plan.png\\n'\n");
  FileDialogProcess dialog;
  ASSERT_TRUE(dialog.start({slow}));
  // The script sleeps 0.3 seconds before it answers, so a poll made right after the start has to
  // report kRunning.
  EXPECT_EQ(dialog.poll(), FileDialogProcess::Status::kRunning);
  FileDialogProcess::Status status = FileDialogProcess::Status::kRunning;
  // At most 500 rounds of 10 ms, about 5 seconds, so a dialog that never answers fails the test
  // and does not hang it.
  for (int i = 0; i < 500 && status == FileDialogProcess::Status::kRunning; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = dialog.poll();
  }
  EXPECT_EQ(status, FileDialogProcess::Status::kChosen);
  EXPECT_EQ(dialog.path(), "/tmp/a plan.png");
}

TEST_F(FileDialogTest, CancelFailureAndOddOutput) {
  // The exit code outranks the output: a path printed before exit 1 is still a cancel. The last
  // body prints 100000 bytes without a newline, more than the 65536 a Linux pipe holds by default,
  // so the case also covers a child that can block while writing.
  const struct {
    std::string body;
    FileDialogProcess::Status status;
  } cases[] = {
      {"exit 1\n", FileDialogProcess::Status::kCancelled},  // Cancel pressed
      {"printf '/x.png\\n'; exit 1\n", FileDialogProcess::Status::kCancelled},
      {"exit 0\n", FileDialogProcess::Status::kCancelled},             // nothing chosen
      {"printf 'a\\nb\\n'\n", FileDialogProcess::Status::kCancelled},  // two lines
      {"head -c 100000 /dev/zero | tr '\\0' a\n", FileDialogProcess::Status::kCancelled},
  };
  int n = 0;
  for (const auto& c : cases) {
    FileDialogProcess dialog;
    // The counter gives each case a script file of its own: case0, case1 and so on.
    ASSERT_TRUE(dialog.start({script("case" + std::to_string(n++), c.body)}));
    EXPECT_EQ(dialog.wait(), c.status) << c.body;
    EXPECT_TRUE(dialog.path().empty()) << c.body;
  }
  FileDialogProcess missing;
  // A program that cannot be run is reported by start() itself, with a text in error(), and not
  // later as a cancelled dialog.
  EXPECT_FALSE(missing.start({dir_ + "/no such program"}));
  EXPECT_FALSE(missing.error().empty());
}

TEST_F(FileDialogTest, DestructorEndsARunningDialog) {
  // With exec the shell becomes the sleep, so the child that start() made is the sleeping process
  // itself and no grandchild outlives it.
  const std::string forever = script("forever", "exec sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner scope runs the destructor before the clock is read. Had it waited for the script,
    // 30 seconds would pass, well over the limit of 10.
    FileDialogProcess dialog;
    ASSERT_TRUE(dialog.start({forever}));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace korvane::platform
