#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/xml_reader.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(make_private_folder(target));  // existing is fine
  ASSERT_TRUE(atomic_write_file(base + "/file", "x"));
  EXPECT_FALSE(make_private_folder(base + "/file/sub"));
  EXPECT_FALSE(make_private_folder(""));
  fs::remove_all(base);
}

TEST(Folders, ResourcesFolderBesideOrInstalled) {
  char tmpl[] = "/tmp/korvane_res_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  fs::create_directories(base + "/bin");
  EXPECT_EQ(resources_folder_for(base + "/bin/korvane"), base + "/bin/resources/");
  fs::create_directories(base + "/share/korvane/resources");
  EXPECT_EQ(resources_folder_for(base + "/bin/korvane"), base + "/bin/../share/korvane/resources/");
  fs::create_directories(base + "/bin/resources");
  EXPECT_EQ(resources_folder_for(base + "/bin/korvane"), base + "/bin/resources/");
  fs::remove_all(base);
  EXPECT_FALSE(executable_path().empty());
}

TEST(Folders, PlainFileNames) {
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
  EXPECT_TRUE(copy_file_if_missing(base + "/src", path));
  ASSERT_TRUE(read_file(path, data));
  EXPECT_EQ(data, "two");
  EXPECT_TRUE(copy_file_if_missing(base + "/src", base + "/dst"));
  ASSERT_TRUE(read_file(base + "/dst", data));
  EXPECT_EQ(data, "new");
  EXPECT_FALSE(copy_file_if_missing(base + "/none", base + "/dst2"));
  EXPECT_FALSE(atomic_write_file(base + "/no/such/dir/f", "x"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(base)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3);  // f.xml, src, dst
  EXPECT_TRUE(remove_file(path));
  EXPECT_TRUE(remove_file(path));
  fs::remove_all(base);
}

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
  EXPECT_EQ(xml_escape_text("a&b<c>d"), "a&amp;b&lt;c&gt;d");
}

}  // namespace
}  // namespace korvane
