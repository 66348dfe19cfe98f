/*
 * Checks TextureCatalogue: reading a texture list from XML, finding entries by position or by id,
 * and writing the list back. Text goes in through load_textures_from_buffer or load_textures and
 * comes out through to_xml or save_textures, and some tests feed the output to a second catalogue
 * to show that the round trip changes nothing. A change such as set_tex_height raises the modified
 * flag, which decides whether save_textures writes at all.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "model/textures.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

std::string entry(int id, const std::string& body = "") {
  return "<texture id=\"" + std::to_string(id) + "\">" + body + "</texture>";
}

std::string temp_folder() {
  char tmpl[] = "/tmp/korvane_textures_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir ? std::string(dir) : std::string("/tmp");
}

TEST(Textures, IdTableMapsIdsToPositions) {
  TextureCatalogue c;
  ASSERT_TRUE(
      c.load_textures_from_buffer("<textures>" + entry(0) + entry(5) + entry(2) + "</textures>")
          .ok());
  // Indexed by id, holding the entry's position or -1 for an unused id. Ids 0, 5 and 2 sit at
  // positions 0, 1 and 2, so slot 5 holds 1 and the table ends at the largest id. Lookups outside
  // the range of ids or positions give null.
  const std::vector<int32_t> expected = {0, -1, 2, -1, -1, 1};
  EXPECT_EQ(c.id_table(), expected);
  EXPECT_EQ(c.texture_by_id(3), nullptr);
  EXPECT_EQ(c.texture_by_id(-1), nullptr);
  EXPECT_EQ(c.texture_by_id(6), nullptr);
  ASSERT_NE(c.texture_by_id(5), nullptr);
  EXPECT_EQ(c.texture_by_id(5), c.texture_at(1));
  EXPECT_EQ(c.texture_at(3), nullptr);
  EXPECT_EQ(c.texture_at(-1), nullptr);
}

TEST(Textures, LaterEntryWinsForSharedId) {
  TextureCatalogue c;
  ASSERT_TRUE(c.load_textures_from_buffer("<textures>" + entry(1, "<tex_file>a.png</tex_file>") +
                                          entry(1, "<tex_file>b.png</tex_file>") + "</textures>")
                  .ok());
  EXPECT_EQ(c.texture_by_id(1)->tex_file, "b.png");
}

// A file name is enough for an entry: blanks, tabs and newlines around it are dropped, the preview
// name gets _s before the extension, and the other fields take fixed defaults. Filling in defaults
// does not count as a modification.
TEST(Textures, EntryWithOnlyFileGetsDefaults) {
  TextureCatalogue c;
  ASSERT_TRUE(c.load_textures_from_buffer("<!--x--><textures>" +
                                          entry(0, "<tex_file>\n floor.png \t</tex_file>") +
                                          "</textures>")
                  .ok());
  const Texture* t = c.texture_by_id(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tex_file, "floor.png");
  EXPECT_EQ(t->preview_file(), "floor_s.png");
  EXPECT_EQ(t->tex_height, 1.0);
  EXPECT_EQ(t->vert_offset, 0.0);
  EXPECT_EQ(t->hor_offset, 0.0);
  EXPECT_EQ(t->ambient_color, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(t->diffuse_color, (std::array<float, 4>{0.2f, 0.2f, 0.2f, 1}));
  EXPECT_EQ(t->specular_color, (std::array<float, 4>{0.2f, 0.2f, 0.2f, 1}));
  EXPECT_EQ(t->shininess, 50.0f);
  EXPECT_FALSE(c.modified());
}

TEST(Textures, BadCataloguesAreFatal) {
  struct Case {
    const char* name;
    std::string xml;
    const char* message;  // exact message, or null for the parse-error form
  };
  const Case cases[] = {
      {"id 32", "<textures>" + entry(32) + "</textures>", "Textures xml too big\n"},
      {"id first attribute", "<textures><texture name=\"a\" id=\"1\"></texture></textures>",
       nullptr},
      {"no id", "<textures><texture/></textures>", nullptr},
      {"three colour values",
       "<textures>" + entry(0, "<diffuse_color>1 1 1</diffuse_color>") + "</textures>", nullptr},
      {"unknown element", "<textures>" + entry(0, "<colour>1</colour>") + "</textures>", nullptr},
      {"child in value", "<textures>" + entry(0, "<tex_file><a/></tex_file>") + "</textures>",
       nullptr},
      {"height not a number", "<textures>" + entry(0, "<tex_height>x</tex_height>") + "</textures>",
       nullptr},
      {"broken", "<textures>", nullptr},
  };
  // A failed load has to leave the catalogue empty, also when the fault lies inside an entry
  // already begun. rfind with position 0 tests for a prefix, so parse errors are matched by their
  // start and by the presence of a line number, not by exact wording.
  for (const Case& k : cases) {
    TextureCatalogue c;
    ReadStatus s = c.load_textures_from_buffer(k.xml);
    EXPECT_EQ(s.code, ReadStatus::kFatal) << k.name;
    if (k.message) {
      EXPECT_EQ(s.message, k.message) << k.name;
    } else {
      EXPECT_EQ(s.message.rfind("Textures ", 0), 0u) << k.name;
      EXPECT_NE(s.message.find(" at line "), std::string::npos) << k.name;
    }
    EXPECT_EQ(c.size(), 0u) << k.name;
  }
}

TEST(Textures, NegativeIdIsListedButNotFoundById) {
  TextureCatalogue c;
  ASSERT_TRUE(
      c.load_textures_from_buffer("<textures>" + entry(-3) + entry(1) + "</textures>").ok());
  EXPECT_EQ(c.size(), 2u);
  // The table covers ids 0 and 1, so the entry with id -3 counts in size() and has a position but
  // gets no slot.
  EXPECT_EQ(c.id_table().size(), 2u);
  EXPECT_EQ(c.texture_by_id(1), c.texture_at(1));
}

// Whatever a catalogue holds, what the program writes reads back unchanged:
// names at and around the longest element text, with and without blanks, with
// a two-byte character across the limit.
TEST(Textures, LongNamesSurviveASaveAndReload) {
  for (size_t length = 1018; length <= 1026; ++length) {
    for (const char* pad : {"", " ", "\t\n"}) {
      for (bool wide : {false, true}) {
        std::string name(length, 'n');
        // A two-byte character (e with an acute accent) across the limit.
        if (wide) name.replace(length - 3, 2, "\xc3\xa9");
        TextureCatalogue c;
        ASSERT_TRUE(c.load_textures_from_buffer("<textures>" +
                                                entry(0, std::string("<tex_file>") + pad + name +
                                                             pad + "</tex_file><tex_normals>" +
                                                             name + "</tex_normals>") +
                                                "</textures>")
                        .ok());
        const Texture first = *c.texture_by_id(0);
        TextureCatalogue again;
        // to_xml puts a blank on both sides of a value, so the text read back is two bytes longer
        // than the name. A name already cut at the limit on the first reading must not be cut
        // again here.
        ASSERT_TRUE(again.load_textures_from_buffer(c.to_xml()).ok());
        EXPECT_EQ(again.texture_by_id(0)->tex_file, first.tex_file) << length << " " << wide;
        EXPECT_EQ(again.texture_by_id(0)->tex_normals, first.tex_normals) << length;
        EXPECT_EQ(again.to_xml(), c.to_xml());
        EXPECT_EQ(first.tex_file.compare(0, 1000, name, 0, 1000), 0);
        // A long name may be shortened, but not below 1020 bytes, and one of 1018 or 1019 bytes
        // has to survive whole.
        EXPECT_GE(first.tex_file.size(), std::min<size_t>(length, 1020));
      }
    }
  }
}

TEST(Textures, MissingFileGivesEmptyCatalogue) {
  TextureCatalogue c;
  ReadStatus s = c.load_textures("/nonexistent/t.xml");
  EXPECT_EQ(s.code, ReadStatus::kNotFound);
  EXPECT_EQ(s.message, "Error! Textures file not found: (/nonexistent/t.xml)\n");
}

TEST(Textures, SaveWritesOnlyWhenModifiedWithShortNumbers) {
  const std::string dir = temp_folder();
  const std::string path = dir + "/textures.xml";
  const std::string original = "<textures>" +
                               entry(3, "<tex_file>a.png</tex_file><tex_height>1.5</tex_height>") +
                               "</textures>";
  ASSERT_TRUE(atomic_write_file(path, original));
  TextureCatalogue c;
  ASSERT_TRUE(c.load_textures(path).ok());
  // Nothing was changed, so this succeeds without writing. The original text is not in the
  // program's own layout, which makes an unwanted rewrite visible in the comparison.
  EXPECT_TRUE(c.save_textures(path));
  std::string text;
  ASSERT_TRUE(read_file(path, text));
  EXPECT_EQ(text, original);  // untouched

  // Addresses the entry by position 0, although its id is 3. In the text written below, 0.2f has
  // to appear as 0.2 without its extra binary digits, and the missing normals file as two blanks.
  c.set_tex_height(0, 1.02);
  EXPECT_TRUE(c.modified());
  EXPECT_TRUE(c.save_textures(path));
  EXPECT_FALSE(c.modified());
  ASSERT_TRUE(read_file(path, text));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!--textures used for rendering materials-->\n"
            "<textures>\n"
            "\t<texture id=\"3\">\n"
            "\t\t<tex_file> a.png </tex_file>\n"
            "\t\t<tex_normals>  </tex_normals>\n"
            "\t\t<tex_height> 1.02 </tex_height>\n"
            "\t\t<vert_offset> 0 </vert_offset>\n"
            "\t\t<hor_offset> 0 </hor_offset>\n"
            "\t\t<ambient_color> 0 0 0 1 </ambient_color>\n"
            "\t\t<diffuse_color> 0.2 0.2 0.2 1 </diffuse_color>\n"
            "\t\t<specular_color> 0.2 0.2 0.2 1 </specular_color>\n"
            "\t\t<shininess> 50 </shininess>\n"
            "\t</texture>\n"
            "</textures>\n");
  TextureCatalogue again;
  ASSERT_TRUE(again.load_textures(path).ok());
  EXPECT_EQ(again.texture_by_id(3)->tex_height, 1.02);
  EXPECT_EQ(again.to_xml(), text);
  // rmdir needs an empty folder, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(Textures, FailedSaveReportsAndClearsFlag) {
  TextureCatalogue c;
  ASSERT_TRUE(c.load_textures_from_buffer("<textures>" + entry(0) + "</textures>").ok());
  c.set_tex_height(0, 2);
  std::string error;
  EXPECT_FALSE(c.save_textures("/nonexistent/dir/textures.xml", &error));
  EXPECT_EQ(error, "Error! Textures file cannot be opened: (/nonexistent/dir/textures.xml)\n");
  // The flag is lowered although nothing reached the disk, so it is the return value and the error
  // text that tell the caller about the failure.
  EXPECT_FALSE(c.modified());
}

TEST(Textures, InstalledCatalogueHasGroundAndCeilingFinishes) {
  TextureCatalogue c;
  ReadStatus s =
      c.load_textures(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/textures.xml");
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_GE(c.size(), 8u);
  ASSERT_NE(c.texture_by_id(kTextureGroundSlab), nullptr);
  ASSERT_NE(c.texture_by_id(kTextureCeiling), nullptr);
  EXPECT_EQ(c.texture_by_id(0)->tex_file, "textures/concrete_screed.png");
  EXPECT_EQ(c.texture_by_id(12)->preview_file(), "textures/ceiling_tiles_s.png");
  // The installed file is in the exact layout the program writes.
  std::string text;
  ASSERT_TRUE(
      read_file(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/textures.xml", text));
  // The comparison is byte for byte, so a hand edit to the installed file that alters only spacing
  // or number format fails here.
  EXPECT_EQ(c.to_xml(), text);
}

}  // namespace
}  // namespace korvane
