#include "persistence/temporary_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The start-up sweep removes the program's own left-over temporaries, and
// nothing else: not the user's files, not a link or folder that looks like
// one, not a temporary another instance may still be writing.
TEST(TemporaryFiles, SweepRemovesOnlyOldLeftOversOfOwnFiles) {
  char tmpl[] = "/tmp/korvane_sweep_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::time_t now = 2000000000;
  const std::time_t old = now - kTemporaryFileAge - 1, young = now - kTemporaryFileAge;
  struct Case {
    const char* name;
    std::time_t written;
    bool swept;
  } cases[] = {
      {"config.xml.tmp-a1B2c3", old, true},
      {"scene_12.xml.Xy12ab", old, true},
      {"scene_12f.png.tmp-000000", old, true},
      {"snapshot_3.bin.tmp-ABCDEF", old, true},
      {"snapshot_3.bin.Q0w9e8", old, true},
      {"out.xml.AbCdEf", old, true},
      {"textures.xml.tmp-zzzzzz", old, true},
      {".import_scene_q1w2e3", old, true},
      {".import_scene_q1w2e3.tmp-zzzzzz", old, true},
      {"config.xml.tmp-a1B2c4", young, false},
      {"config.xml", old, false},
      {"scene_12.xml", old, false},
      {"notes.txt.tmp-abcdef", old, false},
      {"scene_x.xml.tmp-abcdef", old, false},
      {"config.xml.tmp-abc", old, false},
      {"config.xml.tmp-abc-ef", old, false},
      {"my.csv.Xy12ab", old, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + c.name;
    ASSERT_TRUE(atomic_write_file(path, "x"));
    const timespec times[2] = {{c.written, 0}, {c.written, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // A link and a folder with temporary names are not the program's files.
  ASSERT_TRUE(atomic_write_file(dir + "target", "kept"));
  fs::create_symlink(dir + "target", dir + "in.xml.tmp-link00");
  fs::create_directory(dir + "in.xml.tmp-fold00");
  for (const char* name : {"in.xml.tmp-link00", "in.xml.tmp-fold00"}) {
    const timespec times[2] = {{old, 0}, {old, 0}};
    utimensat(AT_FDCWD, (dir + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  sweep_temporary_files(dir, now);
  for (const Case& c : cases) {
    EXPECT_EQ(file_exists(dir + c.name), !c.swept) << c.name;
  }
  EXPECT_TRUE(fs::is_symlink(dir + "in.xml.tmp-link00"));
  EXPECT_TRUE(fs::is_directory(dir + "in.xml.tmp-fold00"));
  EXPECT_TRUE(file_exists(dir + "target"));
  fs::remove_all(dir);
}

// Killed commands left project files that no project lists: old ones move into lost+found
// (never deleted, never over a file already there); listed, young and foreign files stay.
TEST(TemporaryFiles, OrphanProjectFilesMoveToLostAndFound) {
  char tmpl[] = "/tmp/korvane_orphans_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::time_t now = 2000000000;
  const std::time_t old = now - kTemporaryFileAge - 1, young = now - kTemporaryFileAge;
  struct Case {
    const char* name;
    std::time_t written;
    bool moved;
  } cases[] = {
      {"scene_3.xml", old, false},    {"scene_3.png", old, false},   {"snapshot_9.png", old, false},
      {"snapshot_9.bin", old, false}, {"scene_4.xml", old, true},    {"scene_4.png", old, true},
      {"scene_4f.png", old, true},    {"snapshot_5.png", old, true}, {"snapshot_5.bin", old, true},
      {"scene_6.xml", young, false},  {"config.xml", old, false},    {"notes.txt", old, false},
      {"scene_x.xml", old, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(atomic_write_file(dir + c.name, c.name));
    const timespec times[2] = {{c.written, 0}, {c.written, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + c.name).c_str(), times, 0), 0);
  }
  fs::create_directory(dir + kLostAndFound);
  ASSERT_TRUE(atomic_write_file(dir + kLostAndFound + "scene_4.xml", "an earlier orphan"));
  const std::vector<std::string> listed = {"scene_3.xml", "scene_3.png", "scene_3f.png",
                                           "snapshot_9.png", "snapshot_9.bin"};
  std::vector<std::string> moved = move_orphan_files(dir, listed, now);
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"scene_4.png", "scene_4.xml", "scene_4f.png",
                                             "snapshot_5.bin", "snapshot_5.png"}));
  for (const Case& c : cases) {
    EXPECT_EQ(file_exists(dir + c.name), !c.moved) << c.name;
  }
  std::string text;
  ASSERT_TRUE(read_file(dir + kLostAndFound + "scene_4.xml", text));
  EXPECT_EQ(text, "an earlier orphan");
  ASSERT_TRUE(read_file(dir + kLostAndFound + "scene_4.xml.1", text));
  EXPECT_EQ(text, "scene_4.xml");
  EXPECT_TRUE(file_exists(dir + kLostAndFound + "snapshot_5.bin"));
  fs::remove_all(dir);
}

// Work folders of killed remote runs: an old one goes with its contents; a
// young one, one a run still holds locked, a link to a folder and names that
// are not the program's stay, and nothing is followed through a link.
TEST(TemporaryFiles, SweepRemovesOnlyStaleUnlockedWorkFolders) {
  char tmpl[] = "/tmp/korvane_sweep_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::time_t now = 2000000000, old = now - kTemporaryFileAge - 1;
  auto age = [](const std::string& path, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // Outside the parent: what a link points at must survive.
  const std::string outside = dir + "outside/";
  fs::create_directories(outside + "keep");
  ASSERT_TRUE(atomic_write_file(outside + "keep/in.xml", "x"));

  const std::string stale = dir + "korvane-rtx-a1B2c3";
  fs::create_directories(stale + "/sub");
  ASSERT_TRUE(atomic_write_file(stale + "/in.xml", "building"));
  ASSERT_TRUE(atomic_write_file(stale + "/sub/out.xml", "result"));
  fs::create_symlink(outside + "keep", stale + "/link");  // inside: removed, not followed
  age(stale, old);
  const std::string fresh = dir + "korvane-rtx-Fresh1";
  fs::create_directory(fresh);
  age(fresh, now - kTemporaryFileAge);
  const std::string locked = dir + "korvane-rtx-Held00";
  fs::create_directory(locked);
  const int lock = open(locked.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  age(locked, old);
  const std::string link = dir + "korvane-rtx-Link00";
  fs::create_symlink(outside + "keep", link);
  age(link, old);
  for (const char* name : {"korvane-rtx-short", "korvane-rtx-abc-ef", "other-rtx-a1B2c3"}) {
    fs::create_directory(dir + name);
    age(dir + name, old);
  }

  const std::vector<std::string> removed = sweep_work_folders(dir, now);
  EXPECT_EQ(removed, std::vector<std::string>{"korvane-rtx-a1B2c3"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  for (const std::string& kept : {fresh, locked, dir + "korvane-rtx-short",
                                  dir + "korvane-rtx-abc-ef", dir + "other-rtx-a1B2c3"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(kept))) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(file_exists(outside + "keep/in.xml"));
  close(lock);
  // Once its run has ended, the held folder goes too.
  EXPECT_EQ(sweep_work_folders(dir, now), std::vector<std::string>{"korvane-rtx-Held00"});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane
