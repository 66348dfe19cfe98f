/*
 * Checks path building, folder creation, whole-file writing, limited reading and XML escaping,
 * mostly against real files. File tests make their own mkdtemp folder or file under /tmp and
 * remove it as their last step, so a failed ASSERT leaves it there to look at. Many tests run a
 * table of cases through one loop and stream the case's name into the failure message. The umask
 * and errno belong to the process or thread rather than to a test, so the code sets them right
 * around the calls that depend on them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/xml_reader.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Reads a pipe until its writer closes it.
void read_fifo(const std::string& path, std::string& out) {
  // Opening a pipe for reading blocks until a writer opens it, so this runs on a thread of its
  // own. The loop ends when read returns 0, which happens once the last writer has closed its end.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
}

// The first value counts only when it is an absolute path. Null, empty and relative values fall
// back to the home folder, and a home that is missing or relative gives an empty result. A
// trailing slash on either input must not be doubled.
TEST(Folders, UserFolderFromEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/Korvane/"},
      {"/data/", "/home/u", "/data/Korvane/"},
      {nullptr, "/home/u", "/home/u/.local/share/Korvane/"},
      {"", "/home/u/", "/home/u/.local/share/Korvane/"},
      {"relative/dir", "/home/u", "/home/u/.local/share/Korvane/"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(user_folder_for(k.xdg, k.home), k.expected)
        << (k.xdg ? k.xdg : "(null)") << " " << (k.home ? k.home : "(null)");
  }
}

TEST(Folders, MakePrivateFolderCreatesParentsWithMode0700) {
  char tmpl[] = "/tmp/korvane_folders_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  const std::string target = base + "/a/b/Korvane/";
  ASSERT_TRUE(make_private_folder(target));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that stat reports together with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(make_private_folder(target));  // existing is fine
  ASSERT_TRUE(atomic_write_file(base + "/file", "x"));
  // A regular file stands where a parent folder would be needed, so creation has to fail.
  EXPECT_FALSE(make_private_folder(base + "/file/sub"));
  EXPECT_FALSE(make_private_folder(""));
  fs::remove_all(base);
}

// The order of the steps matters. With neither folder present the one beside the program is the
// answer, with only the installed one present that is chosen, and with both present the one beside
// the program wins again.
TEST(Folders, ResourcesFolderBesideOrInstalled) {
  char tmpl[] = "/tmp/korvane_res_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  fs::create_directories(base + "/bin");
  EXPECT_EQ(resources_folder_for(base + "/bin/korvane"), base + "/bin/resources/");
  fs::create_directories(base + "/share/korvane/resources");
  // The result is compared as text, so the ".." stays in the path unresolved.
  EXPECT_EQ(resources_folder_for(base + "/bin/korvane"), base + "/bin/../share/korvane/resources/");
  fs::create_directories(base + "/bin/resources");
  EXPECT_EQ(resources_folder_for(base + "/bin/korvane"), base + "/bin/resources/");
  fs::remove_all(base);
  EXPECT_FALSE(executable_path().empty());
}

TEST(Folders, PlainFileNames) {
  // "..x" shows that only the exact names "." and ".." are refused, not every name that starts
  // with dots.
  for (const char* good : {"scene_1.xml", "snapshot_2.png", "a b", "..x"}) {
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "../x", "/etc/passwd", "a/b"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
}

TEST(AtomicFile, ReplacesWholeAndKeepsNoTemporaries) {
  char tmpl[] = "/tmp/korvane_atomic_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  const std::string path = base + "/f.xml";
  ASSERT_TRUE(atomic_write_file(path, "one"));
  // A mode that differs from the 0600 of a newly made file shows that replacing carries the old
  // file's permissions over to the new content.
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(atomic_write_file(path, "two"));
  std::string data;
  ASSERT_TRUE(read_file(path, data));
  EXPECT_EQ(data, "two");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Seeding-style copy never replaces.
  ASSERT_TRUE(atomic_write_file(base + "/src", "new"));
  // True means that the destination exists afterwards, not that a copy was made; the content stays
  // "two".
  EXPECT_TRUE(copy_file_if_missing(base + "/src", path));
  ASSERT_TRUE(read_file(path, data));
  EXPECT_EQ(data, "two");
  EXPECT_TRUE(copy_file_if_missing(base + "/src", base + "/dst"));
  ASSERT_TRUE(read_file(base + "/dst", data));
  EXPECT_EQ(data, "new");
  EXPECT_FALSE(copy_file_if_missing(base + "/none", base + "/dst2"));
  EXPECT_FALSE(atomic_write_file(base + "/no/such/dir/f", "x"));
  // Counting the entries catches a left-over temporary as well as a "dst2" left by the failed
  // copy.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(base)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3);  // f.xml, src, dst
  EXPECT_TRUE(remove_file(path));
  // Removing a file that is already gone counts as success.
  EXPECT_TRUE(remove_file(path));
  fs::remove_all(base);
}

// Saves through what the path names: a link's target is replaced and the
// link kept; what cannot be replaced (a pipe, a device) is written directly.
TEST(AtomicFile, WritesThroughLinksAndIntoWhatCannotBeReplaced) {
  char tmpl[] = "/tmp/korvane_links_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = std::string(tmpl) + "/";
  fs::create_directories(base + "real");
  ASSERT_TRUE(atomic_write_file(base + "real/config.xml", "old"));
  // A relative link target is resolved from the link's own folder, not from the working directory.
  // The chain adds an absolute link in front of it, and the dangling link names a file that the
  // write has to create.
  fs::create_symlink("real/config.xml", base + "relative.xml");
  fs::create_symlink(base + "relative.xml", base + "chain.xml");
  fs::create_symlink("real/new.csv", base + "dangling.csv");
  ASSERT_EQ(mkfifo((base + "pipe").c_str(), 0600), 0);
  struct Case {
    const char* written;  // the path saved to
    const char* target;   // the regular file that holds the data afterwards
  } cases[] = {
      {"relative.xml", "real/config.xml"},
      {"chain.xml", "real/config.xml"},
      {"dangling.csv", "real/new.csv"},
  };
  for (const Case& c : cases) {
    // The data holds the link's name, so the second write to real/config.xml cannot pass on what
    // the first one left there.
    const std::string data = std::string("through ") + c.written;
    ASSERT_TRUE(atomic_write_file(base + c.written, data)) << c.written;
    EXPECT_TRUE(fs::is_symlink(base + c.written)) << c.written;
    std::string back;
    ASSERT_TRUE(read_file(base + c.target, back));
    EXPECT_EQ(back, data);
  }
  // A pipe stays a pipe and gets the bytes.
  std::string piped;
  std::thread reader([&] { read_fifo(base + "pipe", piped); });
  // This must stay an EXPECT: an ASSERT would return before the join, and destroying a joinable
  // std::thread ends the process. The string filled by the thread is read only after the join.
  EXPECT_TRUE(atomic_write_file(base + "pipe", "to the pipe"));
  reader.join();
  EXPECT_EQ(piped, "to the pipe");
  EXPECT_TRUE(fs::is_fifo(base + "pipe"));
  EXPECT_TRUE(atomic_write_file("/dev/null", "gone"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A link loop and a folder are refused.
  fs::create_symlink("loop.xml", base + "loop.xml");
  EXPECT_FALSE(atomic_write_file(base + "loop.xml", "x"));
  EXPECT_FALSE(atomic_write_file(base + "real", "x"));
  // The search goes into "real" as well, where a temporary made beside a link's target would lie.
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
  }
  fs::remove_all(base);
}

// The process's own descriptor names are written through the descriptor: into a pipe (the
// link's text "pipe:[N]" names no file: the write failed), and after what a redirected regular
// file already holds (the rename replaced the shell's file and lost the lines before).
TEST(AtomicFile, DescriptorNamesAreWrittenThroughTheDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char tmpl[] = "/tmp/korvane_fd_XXXXXX";
  const int file = mkstemp(tmpl);
  ASSERT_GE(file, 0);
  // This leaves the file offset at 7, the end of the file, as a shell's redirected output would be
  // after earlier lines.
  ASSERT_EQ(write(file, "report\n", 7), 7);
  struct stat before {};
  ASSERT_EQ(stat(tmpl, &before), 0);
  const std::string pid = std::to_string(getpid());
  struct Case {
    std::string path;
    int fd;
  } cases[] = {{"/dev/fd/" + std::to_string(fds[1]), fds[1]},
               {"/proc/self/fd/" + std::to_string(fds[1]), fds[1]},
               {"/proc/" + pid + "/fd/" + std::to_string(file), file},
               {"/dev/fd/" + std::to_string(file), file}};
  // Grows with each case that writes to the file, since two names lead to the same descriptor and
  // the second text must follow the first.
  std::string expected_file = "report\n";
  for (const Case& c : cases) {
    const std::string data = "to " + c.path + "\n";
    ASSERT_TRUE(write_user_output(c.path, data)) << c.path << ": " << std::strerror(errno);
    if (c.fd == fds[1]) {
      std::string got(data.size(), '\0');
      // The text is far smaller than a pipe's buffer, so the write finishes without a reader and
      // the same thread can read it back.
      ASSERT_EQ(read(fds[0], got.data(), got.size()), static_cast<ssize_t>(data.size()));
      EXPECT_EQ(got, data);
    } else {
      expected_file += data;
    }
  }
  std::string back;
  ASSERT_TRUE(read_file(tmpl, back));
  EXPECT_EQ(back, expected_file) << "appended after the report, not replaced";
  struct stat after {};
  ASSERT_EQ(stat(tmpl, &after), 0);
  // A rename would put another inode under the name, even if the content were equal.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a renamed new one";
  close(fds[0]);
  close(fds[1]);
  close(file);
  // A descriptor number that is not open is no descriptor name: an ordinary (failing) path.
  EXPECT_FALSE(write_user_output("/dev/fd/987654", "x"));
  std::remove(tmpl);
}

TEST(AtomicFile, NewFilesArePrivateUnlessMadeForTheUser) {
  char tmpl[] = "/tmp/korvane_modes_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = std::string(tmpl) + "/";
  // With this mask a file asked for as 0666 gets 0640, while the private one stays 0600. The old
  // mask is put back before the checks because it applies to the whole process.
  const mode_t old_mask = umask(027);
  ASSERT_TRUE(atomic_write_file(base + "own.xml", "x"));
  ASSERT_TRUE(atomic_write_file(base + "map.png", "x", NewFileMode::kUserUmask));
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat((base + "own.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((base + "map.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  fs::remove_all(base);
}

// Only regular files are read, up to a limit; nothing is waited on.
TEST(ReadFile, RegularFilesUpToTheLimitOnly) {
  char tmpl[] = "/tmp/korvane_read_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = std::string(tmpl) + "/";
  ASSERT_TRUE(atomic_write_file(base + "picture.png", "0123456789"));
  fs::create_symlink(base + "picture.png", base + "link.png");
  fs::create_symlink("/dev/zero", base + "zero.png");
  ASSERT_EQ(mkfifo((base + "pipe.png").c_str(), 0600), 0);
  // The limit is inclusive: the ten-byte file passes with 10 and fails with 9. /dev/zero never
  // ends and the pipe has no writer, so reading either one would not finish. The empty name leaves
  // the path of the folder itself.
  struct Case {
    const char* name;
    uint64_t limit;
    bool ok;
    int error;
  } cases[] = {
      {"picture.png", 10, true, 0},
      {"link.png", kReadFileLimit, true, 0},
      {"picture.png", 9, false, EFBIG},
      {"zero.png", kReadFileLimit, false, EINVAL},
      {"pipe.png", kReadFileLimit, false, EINVAL},
      {"", kReadFileLimit, false, EINVAL},
      {"none.png", kReadFileLimit, false, ENOENT},
  };
  for (const Case& c : cases) {
    // Old content shows that a successful read replaces the string instead of appending to it.
    std::string data = "stale";
    // Cleared so that an error from an earlier case cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(read_file(base + c.name, data, c.limit), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(data, "0123456789") << c.name;
    } else {
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
  fs::remove_all(base);
}

// A CDATA section cannot contain "]]>", so the text is split inside it: "a]]>b" becomes one
// section holding "a]]" and a second holding ">b". A control character that XML does not allow
// becomes U+FFFD, and so does each byte of an invalid UTF-8 sequence, which gives two for the
// overlong form and three for the surrogate.
TEST(XmlText, CdataAndEscapes) {
  struct Case {
    const char* text;
    const char* cdata;
  };
  const Case cases[] = {
      {"plain", "<![CDATA[plain]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"", "<![CDATA[]]>"},
      {"B\xC3\xBCro", "<![CDATA[B\xC3\xBCro]]>"},
      {"x\x01y", "<![CDATA[x\xEF\xBF\xBDy]]>"},
      {"\xC0\xAF", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD]]>"},                  // overlong
      {"\xED\xA0\x80", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},  // surrogate
  };
  for (const Case& k : cases) EXPECT_EQ(xml_cdata(k.text), k.cdata) << k.text;
  // The ampersands of the inserted entities must not be escaped a second time.
  EXPECT_EQ(xml_escape_text("a&b<c>d"), "a&amp;b&lt;c&gt;d");
}

}  // namespace
}  // namespace korvane
