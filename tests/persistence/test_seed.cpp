/*
 * Checks how a user folder is filled from the installed defaults at program start: missing files
 * are copied, an empty history gets a sample project, and an old material catalogue is upgraded.
 * The tests set up an installed folder and a user folder, run seed_user_folder on a store tied to
 * the user folder, and compare its report with the files and the history. What the user already
 * has must survive, and a repeated start must find nothing left to do.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "persistence/seed.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// An installed folder and a user folder under one temporary base, removed together at the end.
// Both paths end in a slash because names are appended directly, and installed files go into the
// defaults folder below resources.
struct SeedFolders {
  std::string base, resources, user;
  SeedFolders() {
    char tmpl[] = "/tmp/korvane_seed_XXXXXX";
    base = mkdtemp(tmpl);
    resources = base + "/resources/";
    user = base + "/user/";
    fs::create_directories(resources + "defaults");
    fs::create_directories(user);
  }
  ~SeedFolders() { fs::remove_all(base); }
  void install(const std::string& name, const std::string& data) const {
    ASSERT_TRUE(atomic_write_file(resources + "defaults/" + name, data));
  }
  std::string user_file(const std::string& name) const {
    std::string data;
    return read_file(user + name, data) ? data : std::string("<missing>");
  }
};

TEST(Seed, CopiesMissingFilesAndAddsTheSample) {
  SeedFolders f;
  f.install("materials.xml", "M");
  f.install("textures.xml", "T");
  f.install("project_add.png", "P");
  f.install("sample_office.xml", "S");
  // This file exists before the seeding, so it must keep its text and stay out of the list of
  // copied files, although a default for it is installed.
  ASSERT_TRUE(atomic_write_file(f.user + "textures.xml", "mine"));
  Config c;
  c.settings.file_cnt = 6;
  ProjectStore store(c, f.user);
  SeedReport r = seed_user_folder(store, f.resources);
  // The sample scene is not in the list: it is not copied under its own name but becomes the scene
  // file of the new project. The counter stood at 6, so that file is scene_7.xml, and
  // project_add.png also serves as its picture, scene_7.png.
  EXPECT_EQ(r.copied, (std::vector<std::string>{"materials.xml", "project_add.png"}));
  EXPECT_TRUE(r.sample_added);
  EXPECT_EQ(f.user_file("materials.xml"), "M");
  EXPECT_EQ(f.user_file("textures.xml"), "mine");
  // No help.xml is installed here; a missing default is passed over and does not stop the rest.
  EXPECT_EQ(f.user_file("help.xml"), "<missing>");
  ASSERT_EQ(c.size(), 1);
  const Project& p = *c.project(0);
  EXPECT_EQ(p.description, "Sample office");
  EXPECT_EQ(p.architecture, "scene_7.xml");
  EXPECT_EQ(c.settings.file_cnt, 7);
  EXPECT_EQ(c.settings.history_ind, 0);
  EXPECT_EQ(f.user_file("scene_7.xml"), "S");
  EXPECT_EQ(f.user_file("scene_7.png"), "P");
  EXPECT_EQ(p.settings().tx_position.x, 6.0);
  EXPECT_EQ(p.settings().tx_position.y, 4.0);
  EXPECT_EQ(p.settings().tx_position.z, 1.2);
  // The configuration was saved with the sample in it.
  Config saved;
  ASSERT_TRUE(load_config(f.user + "config.xml", saved).ok());
  EXPECT_EQ(config_to_xml(saved), config_to_xml(c));

  // A second start changes nothing.
  SeedReport again = seed_user_folder(store, f.resources);
  // The files now exist and the history is no longer empty, so both reasons to act are gone.
  EXPECT_TRUE(again.copied.empty());
  EXPECT_FALSE(again.sample_added);
  EXPECT_EQ(c.size(), 1);
}

TEST(Seed, SampleNeverOverwritesAnExistingSceneFile) {
  SeedFolders f;
  f.install("sample_office.xml", "S");
  // The counter is still 0, so number 1 would be next, but a file of that name is already there.
  // The sample must skip to scene_2.xml.
  ASSERT_TRUE(atomic_write_file(f.user + "scene_1.xml", "old scene"));
  Config c;
  ProjectStore store(c, f.user);
  ASSERT_TRUE(seed_user_folder(store, f.resources).sample_added);
  EXPECT_EQ(f.user_file("scene_1.xml"), "old scene");
  EXPECT_EQ(c.project(0)->architecture, "scene_2.xml");
  EXPECT_EQ(f.user_file("scene_2.xml"), "S");
}

TEST(Seed, NoSampleWhenHistoryHasProjectsOrNoSampleInstalled) {
  SeedFolders f;
  Config c;
  ProjectStore store(c, f.user);
  EXPECT_FALSE(seed_user_folder(store, f.resources).sample_added);  // not installed
  f.install("sample_office.xml", "S");
  // One project is enough to keep the sample out, even one without a name or scene file.
  c.history.push_back(std::make_unique<Project>());
  EXPECT_FALSE(seed_user_folder(store, f.resources).sample_added);
  EXPECT_EQ(c.size(), 1);
  c.history.clear();
  // The history is empty again and the sample is installed, so the refusal now comes from the
  // counter having no number left.
  c.settings.file_cnt = kLastFileCount;
  EXPECT_FALSE(seed_user_folder(store, f.resources).sample_added);
}

TEST(Seed, InstalledDefaultsAreSeeded) {
  SeedFolders f;
  Config c;
  ProjectStore store(c, f.user);
  // Uses the real defaults of the source tree, so the test fails if one of the two catalogues is
  // missing there.
  SeedReport r = seed_user_folder(store, std::string(KORVANE_SOURCE_DIR) + "/resources/");
  EXPECT_NE(std::find(r.copied.begin(), r.copied.end(), "materials.xml"), r.copied.end());
  EXPECT_NE(std::find(r.copied.begin(), r.copied.end(), "textures.xml"), r.copied.end());
}

// A user folder from before the frequency laws: its catalogue is upgraded at start where it
// still equals the shipped one, once, and a catalogue the user wrote stays byte for byte.
TEST(Seed, OldUserCatalogueGetsTheShippedLawsAtStart) {
  SeedFolders f;
  const std::string installed = std::string(KORVANE_SOURCE_DIR) + "/resources/";
  std::string shipped;
  ASSERT_TRUE(read_file(installed + "defaults/materials.xml", shipped));
  // Both lines must match the shipped catalogue exactly, with tabs, spaces and line end, because
  // they are cut out by text search to make the old catalogue.
  const std::string law_line = "\t\t\t<frequency_law> 3.91 0 0.0238 0.16 </frequency_law>\n";
  const std::string range_line = "\t\t\t<frequency_range> 1 10 </frequency_range>\n";
  std::string old = shipped;
  for (const std::string& line : {law_line, range_line}) {
    const size_t at = old.find(line);
    // Stops the test with a clear failure when the shipped text has changed; erase at npos would
    // throw instead.
    ASSERT_NE(at, std::string::npos);
    old.erase(at, line.size());
  }
  ASSERT_TRUE(atomic_write_file(f.user + "materials.xml", old));
  Config c;
  ProjectStore store(c, f.user);
  EXPECT_EQ(seed_user_folder(store, installed).materials_upgraded, 1);
  // The upgrade has to restore the shipped file byte for byte, so the following start finds
  // nothing to upgrade and reports 0.
  EXPECT_EQ(f.user_file("materials.xml"), shipped);
  EXPECT_EQ(seed_user_folder(store, installed).materials_upgraded, 0);

  const std::string mine =
      "<materials><group id=\"0\"><material id=\"0\"><description> Concrete "
      "</description><rel_permittivity> 6 </rel_permittivity></material></group></materials>";
  ASSERT_TRUE(atomic_write_file(f.user + "materials.xml", mine));
  EXPECT_EQ(seed_user_folder(store, installed).materials_upgraded, 0);
  EXPECT_EQ(f.user_file("materials.xml"), mine);
}

}  // namespace
}  // namespace korvane
