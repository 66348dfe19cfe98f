// A process killed at a random moment while it saves a large configuration
// leaves either the previous file or the new one, whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "config_fixture.h"
#include "persistence/config.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

// Each round the parent writes a known version, forks a child that saves without end, kills it
// after a random pause and compares the file with both full texts.
TEST(SaveCrash, KilledSaveLeavesOldOrNewFileWhole) {
  char tmpl[] = "/tmp/korvane_crash_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  const std::string path = folder + "/config.xml";

  Config old_config = test::make_config(64, 24);
  Config new_config = test::make_config(64, 24);
  new_config.settings.file_cnt += 1000;
  new_config.history[5]->description = "changed";
  const std::string old_text = config_to_xml(old_config);
  const std::string new_text = config_to_xml(new_config);
  // The size makes a save take long enough for a kill to land inside it.
  ASSERT_GT(old_text.size(), 1000000u);
  ASSERT_NE(old_text, new_text);

  // The fixed seed repeats the pauses, but where in a save the kill lands still depends on
  // scheduling.
  std::mt19937 random(12345);
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(save_config(path, round % 2 ? new_config : old_config));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The loop has no exit, so the child never gets to the test code below.
    if (child == 0) {
      // Save the two versions in turn until killed.
      for (int i = 0;; ++i) save_config(path, i % 2 ? old_config : new_config);
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 600000)(random));
    kill(child, SIGKILL);
    int status = 0;
    // Once this returns the child is gone and can no longer write while the file is read.
    waitpid(child, &status, 0);
    std::string text;
    ASSERT_TRUE(read_file(path, text)) << round;
    const bool is_old = text == old_text, is_new = text == new_text;
    ASSERT_TRUE(is_old || is_new) << "round " << round << ": broken file of " << text.size()
                                  << " bytes";
    saw_old += is_old;
    saw_new += is_new;
    Config back;
    ASSERT_TRUE(load_config(path, back).ok());
  }
  EXPECT_GT(saw_old + saw_new, 0);
  std::filesystem::remove_all(folder);
}

// A save that fails part-way must report its error, keep the old file and remove its temporary
// file.
TEST(SaveCrash, FullDiskLeavesTheOldFile) {
  char tmpl[] = "/tmp/korvane_full_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  const std::string path = folder + "/config.xml";
  const Config old_config = test::make_config(2, 2);
  ASSERT_TRUE(save_config(path, old_config));
  const Config big = test::make_config(40, 20);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the process.
  // The limit is set in the child, so the parent is not bound by it.
  if (child == 0) {
    // Files may grow to 64 KiB only: the write of the big document fails
    // part-way, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      65536, 65536
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    const bool ok = save_config(path, big, &error);
    // _exit leaves without running the test framework's exit code in the forked copy; status 0
    // tells the parent that both the result and the message were right.
    _exit(!ok && error == "Error! Configuration file cannot be opened: (" + path + ")\n" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text;
  ASSERT_TRUE(read_file(path, text));
  EXPECT_EQ(text, config_to_xml(old_config));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary file left behind
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvane
