/*
 * Checks the operations on the project history and on the snapshots of a project: naming, copying,
 * deleting, moving, creating, and the fingerprint of the calculation settings. A test that touches
 * the disk makes a temporary folder, ties it to a Config through a ProjectStore, calls one
 * operation, and then looks at the history, the files and the saved config.xml. Projects and
 * snapshots draw their file numbers from one shared counter, settings.file_cnt, so a test that
 * starts with numbered files sets the counter to match. The index of the open project,
 * settings.history_ind, must follow its project through inserts, deletes and moves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config_fixture.h"
#include "persistence/projects.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A temporary folder with a unique name, removed with its contents by the destructor, so tests and
// loop cases do not see one another's files. The path ends in a slash because file names are
// appended to it directly.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the final name over the six X characters, so the template has to be a
    // writable array.
    char tmpl[] = "/tmp/korvane_projects_XXXXXX";
    path_ = mkdtemp(tmpl);
    path_ += '/';
  }
  ~Folder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // ASSERT_TRUE returns from this helper alone: a failed write is recorded as a failure, but the
  // calling test goes on.
  void put(const std::string& name, const std::string& data) const {
    ASSERT_TRUE(atomic_write_file(path_ + name, data));
  }
  // The marker text keeps a missing file apart from an empty one in a comparison.
  std::string get(const std::string& name) const {
    std::string data;
    return read_file(path_ + name, data) ? data : std::string("<missing>");
  }
  bool has(const std::string& name) const { return file_exists(path_ + name); }

 private:
  std::string path_;
};

// Sets just the description and the scene file name. The file counter is not touched, so a test
// that creates further files sets settings.file_cnt itself to keep the numbers apart.
std::unique_ptr<Project> named(const std::string& description, int number) {
  auto p = std::make_unique<Project>();
  p->description = description;
  p->architecture = "scene_" + std::to_string(number) + ".xml";
  return p;
}

// Project "P<i>" with scene file scene_<i + 1>.xml.
std::unique_ptr<Project> numbered_project(int i) {
  // Sixteen bytes hold the longest result: "P", eleven characters of a negative int and the
  // closing zero make thirteen.
  char name[16];
  std::snprintf(name, sizeof name, "P%d", i);
  return named(name, i + 1);
}

// Descriptions in history order, so one comparison checks both the names and the places of the
// projects.
std::vector<std::string> names(const Config& c) {
  std::vector<std::string> out;
  for (const auto& p : c.history) out.push_back(p->description);
  return out;
}

TEST(Projects, UniqueNewProjectNames) {
  Config c;
  EXPECT_EQ(unique_new_project_name(c), "<unnamed>");
  c.history.push_back(named("<unnamed>", 1));
  EXPECT_EQ(unique_new_project_name(c), "<unnamed> (1)");
  c.history.push_back(named("<unnamed> (1)", 2));
  EXPECT_EQ(unique_new_project_name(c), "<unnamed> (2)");
  // Removing the first entry frees the bare name while "<unnamed> (1)" still exists. The bare name
  // is then handed out again, so the search does not count on from the highest suffix.
  c.history.erase(c.history.begin());
  EXPECT_EQ(unique_new_project_name(c), "<unnamed>");
  // Case matters.
  Config d;
  d.history.push_back(named("<Unnamed>", 1));
  EXPECT_EQ(unique_new_project_name(d), "<unnamed>");
}

// The suffix is added to the full name of the source, even if that already ends in one: "Office
// (1)" at index 2 yields "Office (1) (1)" at index 3. "Lab" becomes "Lab (1)" although no project
// has that name, whereas a new project may take its bare name.
TEST(Projects, CopyNamesNeverUseTheBareName) {
  Folder dir;
  Config c;
  c.history.push_back(named("Office", 1));
  ProjectStore store(c, dir.path());
  // The source already uses scene_1.xml, so the copies must begin at number 2.
  c.settings.file_cnt = 1;
  ASSERT_TRUE(copy_project(store, 0));  // Office (1) after Office
  ASSERT_TRUE(copy_project(store, 0));  // Office (2) right after Office
  EXPECT_EQ(names(c), (std::vector<std::string>{"Office", "Office (2)", "Office (1)"}));
  ASSERT_TRUE(copy_project(store, 2));
  EXPECT_EQ(c.project(3)->description, "Office (1) (1)");
  EXPECT_EQ(unique_copy_name(c, "Lab"), "Lab (1)");
}

// A copy takes one number for its scene and one for each snapshot. With three snapshots the
// counter rises by 4: the scene gets before + 1 and the snapshots before + 2 to before + 4. A
// picture or dump missing at the source does not fail the copy; its number is used up and the copy
// lacks that file too.
TEST(Projects, CopyMakesNumberedFilesAndCopiesThem) {
  Folder dir;
  Config c = test::make_config(2, 3);
  c.settings.history_ind = 1;
  // Files of project 0: scene_1.xml, snapshots 2..4.
  const Project& source = *c.project(0);
  dir.put("scene_1.xml", "scene one");
  dir.put("scene_1.png", "thumb one");
  dir.put("scene_1f.png", "plan one");
  dir.put("scene_1f3.png", "plan of the third floor");  // none for floors 2 and 4
  dir.put(source.snapshots[0].file_name, "pic A");
  dir.put(source.snapshots[0].dump_file(), "dump A");
  dir.put(source.snapshots[2].file_name, "pic C");  // no dump for C, nothing for B
  const int32_t before = c.settings.file_cnt;
  ProjectStore store(c, dir.path());
  // The history holds pointers to projects, so the reference to the source stays valid when the
  // copy is inserted behind it.
  ASSERT_TRUE(copy_project(store, 0));
  EXPECT_EQ(c.settings.file_cnt, before + 4);
  EXPECT_EQ(c.settings.history_ind, 2);  // the open project moved down one place
  const Project& copy = *c.project(1);
  const std::string n = std::to_string(before + 1);
  EXPECT_EQ(copy.architecture, "scene_" + n + ".xml");
  EXPECT_EQ(copy.description, "Büro 3 – Süd (1)");
  EXPECT_EQ(dir.get("scene_" + n + ".xml"), "scene one");
  EXPECT_EQ(dir.get("scene_" + n + ".png"), "thumb one");
  EXPECT_EQ(dir.get("scene_" + n + "f.png"), "plan one");
  EXPECT_EQ(dir.get("scene_" + n + "f3.png"), "plan of the third floor");
  EXPECT_FALSE(dir.has("scene_" + n + "f2.png"));
  ASSERT_EQ(copy.snapshots.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(copy.snapshots[k].file_name, "snapshot_" + std::to_string(before + 2 + k) + ".png");
  }
  EXPECT_EQ(dir.get(copy.snapshots[0].file_name), "pic A");
  EXPECT_EQ(dir.get(copy.snapshots[0].dump_file()), "dump A");
  EXPECT_FALSE(dir.has(copy.snapshots[1].file_name));
  EXPECT_EQ(dir.get(copy.snapshots[2].file_name), "pic C");
  EXPECT_FALSE(dir.has(copy.snapshots[2].dump_file()));
  // The source is untouched and the configuration was saved.
  EXPECT_EQ(c.project(0)->snapshots[0].file_name, source.snapshots[0].file_name);
  Config saved;
  // Reading config.xml back and comparing the serialized text covers all fields the record writes,
  // without listing them here.
  ASSERT_TRUE(load_config(dir.path() + "config.xml", saved).ok());
  EXPECT_EQ(config_to_xml(saved), config_to_xml(c));
}

TEST(Projects, CopyRefusals) {
  Folder dir;
  Config c = test::make_config(1, 2);
  ProjectStore store(c, dir.path());
  // With a single project the valid index is 0, so 1 is the first index past the end.
  EXPECT_FALSE(copy_project(store, 1));
  EXPECT_FALSE(copy_project(store, -1));
  c.settings.file_cnt = kLastFileCount;
  EXPECT_FALSE(copy_project(store, 0));
  // Numbers run out in the middle of the snapshots: no copy, no stray files.
  c.settings.file_cnt = kLastFileCount - 2;
  // Scene and two snapshots need three numbers, but the counter leaves two: 2147483646 for the
  // scene and 2147483647 for the first snapshot. The source files exist here, so a copy that wrote
  // files before running out would show up as a stray file. The missing config.xml shows that a
  // refused copy saves nothing.
  dir.put(c.project(0)->architecture, "s");
  dir.put(c.project(0)->snapshots[0].file_name, "p");
  EXPECT_FALSE(copy_project(store, 0));
  EXPECT_EQ(c.size(), 1);
  EXPECT_FALSE(dir.has("scene_2147483646.xml"));
  EXPECT_FALSE(dir.has("snapshot_2147483647.png"));
  EXPECT_FALSE(dir.has("config.xml"));
}

TEST(Projects, CopyIsNotBoundByTheProjectLimit) {
  Folder dir;
  Config c;
  for (int i = 0; i < 64; ++i) c.history.push_back(numbered_project(i));
  // The 64 projects use scene_1.xml to scene_64.xml, so the counter stands at the last number
  // taken.
  c.settings.file_cnt = 64;
  ProjectStore store(c, dir.path());
  EXPECT_TRUE(copy_project(store, 63));
  EXPECT_EQ(c.size(), 65);
}

TEST(Projects, DeleteRemovesFilesAndAdjustsHistoryIndex) {
  struct Case {
    int32_t open, deleted, expected;
  };
  // Deleting a project before the open one lowers the index by one (open 2, deleted 0 gives 1),
  // and deleting one behind it leaves the index alone (open 2, deleted 3 gives 2). Deleting the
  // open project gives -1, and -1 stays -1.
  const Case cases[] = {{2, 1, 1}, {2, 0, 1}, {2, 3, 2}, {2, 2, -1}, {-1, 0, -1}, {0, 3, 0}};
  for (const Case& k : cases) {
    Folder dir;
    Config c = test::make_config(4, 2);
    c.settings.history_ind = k.open;
    const Project& victim = *c.project(k.deleted);
    // The names are copied because the deletion destroys the project they come from.
    // floorplan_file counts floors from zero, so 3 stands for the fourth floor.
    const std::string scene = victim.architecture, pic = victim.snapshots[1].file_name,
                      dump = victim.snapshots[1].dump_file(), plan4 = victim.floorplan_file(3);
    // No project names keep.png, so its survival shows that the deletion goes by the recorded
    // names and does not clear the folder.
    for (const std::string& f : {scene, victim.thumbnail_file(), victim.floorplan_file(), plan4,
                                 pic, dump, std::string("keep.png")}) {
      dir.put(f, "x");
    }
    const std::string description = victim.description;
    ProjectStore store(c, dir.path());
    ASSERT_TRUE(delete_project(store, k.deleted));
    EXPECT_EQ(c.settings.history_ind, k.expected) << k.open << " " << k.deleted;
    EXPECT_EQ(c.size(), 3);
    for (const auto& p : c.history) EXPECT_NE(p->description, description);
    EXPECT_FALSE(dir.has(scene));
    EXPECT_FALSE(dir.has(plan4)) << "the fourth floor's picture";
    EXPECT_FALSE(dir.has(pic));
    EXPECT_FALSE(dir.has(dump));
    EXPECT_TRUE(dir.has("keep.png"));
    EXPECT_TRUE(dir.has("config.xml"));
  }
}

TEST(Projects, DeleteNeverLeavesTheFolder) {
  Folder dir;
  // The path climbs out of the temporary folder, so the file lies beside it and is not removed by
  // the destructor; the test removes it itself below.
  const std::string outside = dir.path() + "../korvane_outside_victim";
  ASSERT_TRUE(atomic_write_file(outside, "precious"));
  Config c;
  auto p = named("Evil", 1);
  p->architecture = "../korvane_outside_victim";
  Snapshot s;
  s.file_name = "/etc/passwd";
  p->snapshots.push_back(s);
  c.history.push_back(std::move(p));
  ProjectStore store(c, dir.path());
  // The entry is deleted with success even though its recorded names lead out of the folder; the
  // file outside must stay.
  ASSERT_TRUE(delete_project(store, 0));
  EXPECT_TRUE(file_exists(outside));
  std::remove(outside.c_str());
  // The history is now empty, so index 0 is out of range.
  EXPECT_FALSE(delete_project(store, 0));
}

TEST(Projects, MoveFollowsTheOpenProject) {
  struct Case {
    int32_t open, from, to, expected;
  };
  // The target is the index after the move. Open 2 with 0 moved to 3: taking out 0 shifts the open
  // project to 1, and inserting behind it changes nothing. Open 3 with 1 moved to 2: it drops to
  // 2, then the insertion at 2 pushes it back to 3.
  const Case cases[] = {
      {3, 3, 0, 0}, {2, 0, 3, 1}, {1, 0, 3, 0},   {0, 0, 3, 3}, {1, 3, 0, 2},
      {0, 3, 1, 0}, {3, 1, 2, 3}, {-1, 0, 2, -1}, {2, 2, 2, 2}, {2, 1, 2, 1},
  };
  for (const Case& k : cases) {
    Config c;
    for (int i = 0; i < 4; ++i) c.history.push_back(named(std::to_string(i), i));
    c.settings.history_ind = k.open;
    // Taken before the move, so that the check below tests which project is open and not just the
    // number. With -1 there is no project to ask.
    const std::string open_name = k.open >= 0 ? c.project(k.open)->description : "";
    ASSERT_TRUE(move_project(c, k.from, k.to));
    EXPECT_EQ(c.settings.history_ind, k.expected) << k.open << " " << k.from << "->" << k.to;
    if (k.open >= 0) {
      EXPECT_EQ(c.project(c.settings.history_ind)->description, open_name);
    }
    // Descriptions equal the original indexes, so the moved project is known by the text of
    // k.from.
    EXPECT_EQ(c.project(k.to)->description, std::to_string(k.from));
  }
  Config c;
  c.history.push_back(named("a", 1));
  // The target must be an existing index; one past the end is refused, not taken as an append.
  EXPECT_FALSE(move_project(c, 0, 1));
  EXPECT_FALSE(move_project(c, -1, 0));
}

TEST(Snapshots, ThreeResultsInARow) {
  Folder dir;
  Config c;
  c.history.push_back(named("P", 1));
  // Number 1 belongs to the scene file. The snapshots therefore get 2, 3 and 4, and since a new
  // one goes to the front, snapshot_4.png ends at index 0.
  c.settings.file_cnt = 1;
  ProjectStore store(c, dir.path());
  Project& p = *c.project(0);
  ResultHeader r;
  r.min_db_loss = 47.5;
  r.max_db_loss = 150;
  for (int i = 0; i < 3; ++i) ASSERT_NE(create_snapshot(store, p, r, 0), nullptr);
  ASSERT_EQ(p.snapshots.size(), 3u);
  EXPECT_EQ(p.snapshots[0].description, "<unnamed> (2)");
  EXPECT_EQ(p.snapshots[1].description, "<unnamed> (1)");
  EXPECT_EQ(p.snapshots[2].description, "<unnamed>");
  EXPECT_EQ(p.snapshots[0].file_name, "snapshot_4.png");
  EXPECT_EQ(p.snapshots[2].file_name, "snapshot_2.png");
  EXPECT_EQ(p.snapshots[2].dump_file(), "snapshot_2.bin");
  EXPECT_EQ(c.settings.file_cnt, 4);
}

TEST(Snapshots, PaletteRangeRule) {
  struct Case {
    double project_min, project_max, loss_min, loss_max, expect_min, expect_max;
  };
  // Project limits of 0 and 0 count as unset: the range then comes from the result, with the
  // maximum capped at 120, so 47.5 to 150 becomes 47.5 to 120 while 30 to 100 stays. One limit
  // other than zero is enough to use both project values, so 0 and 90 give 0 to 90 and not 47.5 to
  // 90.
  const Case cases[] = {
      {0, 0, 47.5, 150, 47.5, 120},  {0, 0, 30, 100, 30, 100},  {0, 0, 30, 120, 30, 120},
      {50, 110, 47.5, 150, 50, 110}, {0, 90, 47.5, 150, 0, 90},
  };
  for (const Case& k : cases) {
    Folder dir;
    Config c;
    c.history.push_back(named("P", 1));
    ProjectStore store(c, dir.path());
    Project& p = *c.project(0);
    p.min_db = k.project_min;
    p.max_db = k.project_max;
    p.floor_state() = {0, 1, 1, 0};
    ResultHeader r;
    r.min_db_loss = k.loss_min;
    r.max_db_loss = k.loss_max;
    const Snapshot* s = create_snapshot(store, p, r, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->min_db, k.expect_min);
    EXPECT_EQ(s->max_db, k.expect_max);
    EXPECT_EQ(s->floor_state, p.floor_state());
  }
}

TEST(Snapshots, CopiesTheResultHeaderAndDerivesFields) {
  Folder dir;
  Config c;
  c.history.push_back(named("P", 1));
  ProjectStore store(c, dir.path());
  // Just the result header of the fixture's snapshot goes in, so the remaining fields, such as the
  // date, must be filled by create_snapshot. The time passed below is 365 days in seconds.
  ResultHeader r = test::make_snapshot(1, 9);
  const Snapshot* s = create_snapshot(store, *c.project(0), r, 86400 * 365);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->method, Method::kRandom);
  EXPECT_EQ(s->mac, 0xdeadbeefu);
  EXPECT_EQ(s->bloom_m, 123456789u);
  EXPECT_EQ(s->gpu_time, 2.5);
  EXPECT_EQ(s->num, 38 * 29);
  EXPECT_EQ(s->rx_area_max.x, 11.0);
  EXPECT_EQ(s->rx_area_max.y, 9.25);
  EXPECT_FALSE(s->date.empty());
  EXPECT_LE(s->date.size(), 25u);
}

TEST(Snapshots, Limits) {
  Folder dir;
  Config c;
  c.history.push_back(named("P", 1));
  ProjectStore store(c, dir.path());
  Project& p = *c.project(0);
  ResultHeader r;
  // Fills the list to its limit of 128; the next call returns null and must leave the size as it
  // is.
  for (size_t i = 0; i < kMaxSnapshots; ++i) ASSERT_NE(create_snapshot(store, p, r, 0), nullptr);
  EXPECT_EQ(create_snapshot(store, p, r, 0), nullptr);
  EXPECT_EQ(p.snapshots.size(), 128u);
  // Emptying the list makes sure that the refusal below comes from the file counter. One number is
  // left, so the first call succeeds and the second returns null without raising the counter.
  p.snapshots.clear();
  c.settings.file_cnt = kLastFileCount - 1;
  EXPECT_NE(create_snapshot(store, p, r, 0), nullptr);
  EXPECT_EQ(create_snapshot(store, p, r, 0), nullptr);
  EXPECT_EQ(c.settings.file_cnt, kLastFileCount);
}

TEST(Snapshots, DeleteAndMove) {
  Folder dir;
  Config c = test::make_config(1, 4);
  Project& p = *c.project(0);
  // Both names are copied first, as the deletion removes the snapshot that holds them.
  const std::string pic = p.snapshots[1].file_name, dump = p.snapshots[1].dump_file();
  dir.put(pic, "p");
  dir.put(dump, "d");
  ProjectStore store(c, dir.path());
  ASSERT_TRUE(delete_snapshot(store, p, 1));
  EXPECT_FALSE(dir.has(pic));
  EXPECT_FALSE(dir.has(dump));
  EXPECT_TRUE(dir.has("config.xml"));
  ASSERT_EQ(p.snapshots.size(), 3u);
  EXPECT_FALSE(delete_snapshot(store, p, 3));
  const std::string first = p.snapshots[0].file_name;
  // As with projects, the target is the final index: moving 0 to 2 among three snapshots puts the
  // first one last, and 3 is out of range.
  ASSERT_TRUE(move_snapshot(p, 0, 2));
  EXPECT_EQ(p.snapshots[2].file_name, first);
  EXPECT_FALSE(move_snapshot(p, 0, 3));
}

TEST(Snapshots, ShowingCopiesPlacementIntoTheProject) {
  Project p;
  p.settings().power = 0.02;
  p.settings().depth = 3;
  Snapshot s = test::make_snapshot(2, 1);
  s.isotropic = 1;
  // Data flows both ways: the power goes from the project into the snapshot, while range,
  // placement, depth and floor state go from the snapshot into the project. The single isotropic
  // flag of the snapshot sets the flags of both antennas.
  apply_snapshot_to_project(s, p);
  EXPECT_EQ(s.power, 0.02);
  EXPECT_EQ(p.settings().power, 0.02);
  EXPECT_EQ(p.min_db, 47.5);
  EXPECT_EQ(p.max_db, 118.25);
  EXPECT_EQ(p.settings().tx_position.x, 6.0);
  EXPECT_EQ(p.settings().rx_orientation.y, 1.5707963);
  EXPECT_EQ(p.settings().tx_isotropic, 1);
  EXPECT_EQ(p.settings().rx_isotropic, 1);
  EXPECT_EQ(p.settings().depth, 5);
  EXPECT_EQ(p.floor_state(), s.floor_state);
}

TEST(Snapshots, SettingsFingerprint) {
  CalcSettings s;
  const uint32_t base = settings_fingerprint(s);
  EXPECT_EQ(settings_fingerprint(s), base);
  // Fields outside the fingerprint change nothing.
  CalcSettings t = s;
  t.power = 5;
  t.max_taps = 1;
  t.rx_radius = 3;  // not used by method 2
  EXPECT_EQ(settings_fingerprint(t), base);
  // Every listed field changes it.
  auto changed = [&](void (*edit)(CalcSettings&)) {
    // Starting from a fresh copy each time keeps the edits apart, so one change cannot hide or
    // cancel another.
    CalcSettings u = s;
    edit(u);
    return settings_fingerprint(u) != base;
  };
  EXPECT_TRUE(changed([](CalcSettings& u) { u.wavelength = 0.06; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.tx_position.z = 2; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.rx_orientation.y = 1; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.tx_isotropic = 1; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.rx_dimension[1] = 4; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.rx_translation.x = 1; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.pixels = 17; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.power_limit = 121; }));
  // The wall model and the multi-wall losses count only when chosen (the default adds
  // nothing, so stored fingerprints stay), and each apart.
  EXPECT_TRUE(changed([](CalcSettings& u) { u.wall_model = kWallsLayered; }));
  EXPECT_TRUE(changed([](CalcSettings& u) { u.mwm_losses = kMwmLossesMaterials; }));
  CalcSettings both = s;
  both.wall_model = kWallsLayered;
  CalcSettings other = s;
  other.mwm_losses = kMwmLossesMaterials;
  // Equal sums would let a result for one option pass as a result for the other.
  EXPECT_NE(settings_fingerprint(both), settings_fingerprint(other));
  // Hand computation for a zeroed setting set of method 2: every field 0
  // except what is set below.
  CalcSettings z;
  // Each term is the bit pattern of the value as a float, XORed with a constant from K, and the
  // terms are added modulo 2^32. A zero field has no bits set and adds its constant unchanged, so
  // most of the expected sum is plain constants.
  z.wavelength = 0;
  z.tx_position = z.tx_orientation = z.rx_position = z.rx_orientation = {0, 0, 0};
  z.tx_isotropic = z.rx_isotropic = 0;
  z.ppm = 0;
  z.rx_dimension[0] = z.rx_dimension[1] = 0;
  z.rx_rotation = z.rx_translation = {0, 0, 0};
  z.method = Method::kLocal;
  z.depth = 0;
  z.accumulate = 0;
  z.power_limit = 0;
  z.resolution = 0;
  z.pixels = 1;  // 1.0f = 0x3f800000
  z.all_sides = 0;
  const uint32_t K[16] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
                          0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
                          0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821};
  uint32_t expected = 0;
  // Sixteen terms use up K, and the next eight start again at K[0]. The method then takes K[8],
  // and power_limit takes K[0] outside the running order, so resolution goes on at K[11].
  for (int i = 0; i < 16; ++i) expected += K[i];      // wavelength .. receiver isotropic
  for (int i = 0; i < 8; ++i) expected += K[i];       // dimension, rotation, translation
  expected += 0x40000000u ^ K[8];                     // method 2 = 2.0f
  expected += K[9] + K[10] + K[0];                    // depth, accumulate, power_limit
  expected += K[11] + (0x3f800000u ^ K[12]) + K[13];  // resolution, pixels, all_sides
  EXPECT_EQ(settings_fingerprint(z), expected);
  // Unknown methods add no method terms.
  z.method = static_cast<Method>(7);
  // 7.0f is 0x40e00000. The method term is exchanged, and then the three terms that belong to
  // method 2 (resolution, pixels, all_sides) are taken out. Unsigned arithmetic wraps, so a
  // subtraction undoes the earlier addition exactly.
  uint32_t expected7 = expected - (0x40000000u ^ K[8]) + (0x40e00000u ^ K[8]);
  expected7 -= K[11] + (0x3f800000u ^ K[12]) + K[13];
  EXPECT_EQ(settings_fingerprint(z), expected7);
  // Huge values do not trap.
  z.wavelength = 1e300;
  // 1e300 lies far above the largest float, about 3.4e38, and a plain conversion of such a value
  // is undefined in C++. The method is still 7 here, hence the comparison with expected7.
  EXPECT_NE(settings_fingerprint(z), expected7);
}

}  // namespace
}  // namespace korvane
