/*
 * Checks the MD5 digest of bytes in memory and of text files, where a CR LF pair is hashed as a
 * single LF so that both line-ending styles give the same digest. The file tests write exact bytes
 * to a temporary path and compare the file's digest with md5_bytes() over the text that should
 * have been counted. md5_bytes() is itself checked against published digests, which makes it a
 * sound yardstick for the other tests.
 */
#include "platform/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane {
namespace {

std::string temp_path(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / ("korvane_md5_" + name)).string();
}

void write_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps CR and LF as given, and trunc matters because several cases write to the
  // same path in turn.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Rfc1321Case {
  const char* input;
  const char* hex;
};

TEST(Md5, Rfc1321TestSuite) {
  // The last input has 80 characters, more than one 64-byte MD5 block, so it also covers data
  // carried from block to block.
  const Rfc1321Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    std::string s = c.input;
    EXPECT_EQ(md5_hex(md5_bytes(s.data(), s.size())), c.hex) << '"' << s << '"';
    std::string path = temp_path("rfc");
    write_file(path, s);
    bool opened = false;
    // These inputs hold no CR, so the file digest must equal that of the raw bytes.
    EXPECT_EQ(md5_hex(md5_text_file(path, &opened)), c.hex) << '"' << s << '"';
    EXPECT_TRUE(opened);
  }
}

TEST(Md5, TextFileCountsCrLfAsLf) {
  std::string lf = "<config>\n\t<version> 3.0 </version>\n</config>\n";
  std::string crlf = "<config>\r\n\t<version> 3.0 </version>\r\n</config>\r\n";
  std::string a = temp_path("lf"), b = temp_path("crlf");
  write_file(a, lf);
  write_file(b, crlf);
  EXPECT_EQ(md5_text_file(a), md5_bytes(lf.data(), lf.size()));
  EXPECT_EQ(md5_text_file(b), md5_bytes(lf.data(), lf.size()));
}

TEST(Md5, LoneCarriageReturnsAreKept) {
  // A CR is dropped only when an LF follows directly. In "\r\r\n" the first CR is kept and the
  // second dropped, leaving "\r\n", which must not be reduced again.
  struct Case {
    std::string file, counted;
  } cases[] = {
      {"a\rb", "a\rb"}, {"a\r", "a\r"}, {"\r\r\n", "\r\n"}, {"\r\n\r\n", "\n\n"}, {"\n\r", "\n\r"},
  };
  for (const auto& c : cases) {
    std::string path = temp_path("cr");
    write_file(path, c.file);
    EXPECT_EQ(md5_text_file(path), md5_bytes(c.counted.data(), c.counted.size()));
  }
}

TEST(Md5, CrLfSplitAcrossReadBlocks) {
  // The reader works in blocks; a CR LF pair must be recognised wherever a block ends.
  for (size_t prefix : {4094u, 4095u, 4096u, 8191u}) {
    std::string file(prefix, 'x');
    // The final CR has nothing after it, so a reader that holds a CR back to see what follows must
    // still count it at the end of the file.
    file += "\r\nend\r";
    std::string counted(prefix, 'x');
    counted += "\nend\r";
    std::string path = temp_path("split");
    write_file(path, file);
    EXPECT_EQ(md5_text_file(path), md5_bytes(counted.data(), counted.size())) << prefix;
  }
}

TEST(Md5, MissingFileGivesDigestOfNoData) {
  // Starts as true, so the check below proves that the call sets it to false and does not merely
  // leave it alone.
  bool opened = true;
  Md5Digest d = md5_text_file(temp_path("does_not_exist/in.xml"), &opened);
  EXPECT_FALSE(opened);
  // This is also the digest of an empty file, so only the opened flag can tell the two apart.
  EXPECT_EQ(md5_hex(d), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace korvane
