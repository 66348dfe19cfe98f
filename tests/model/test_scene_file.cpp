/*
 * Checks how a scene is written as XML text and read back, with exact expected text on the writing
 * side and compared fields on the reading side. Most reading tests wrap a few object elements in a
 * fixed header and footer and parse them from memory, while others go through a file in a
 * temporary folder, either directly or by constructing a Scene from a project that names it. A
 * Scene built with a project or with a null pointer starts with two antennas that never reach the
 * file, so its first wall has index 2; a default Scene starts empty and its first wall has index
 * 0.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "model/floorplan.h"
#include "model/scene.h"
#include "model/scene_file.h"
#include "model/wall.h"
#include "model_test_util.h"

namespace korvane {
namespace {

const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<architecture>\n\t<scene>\n";
const char* kFooter = "\t</scene>\n</architecture>\n";

std::string doc(const std::string& objects) {
  return std::string(kHeader) + objects + kFooter;
}

// Parses from memory with an explicit length, so no file or project is involved and the scene
// gains only what the text describes.
SceneReadResult read_text(const std::string& text, Scene& scene) {
  return read_scene_memory(text.data(), text.size(), scene);
}

// The three header lines and two footer lines are written even when there is nothing between them,
// so an empty scene is still a complete document.
TEST(SceneFile, EmptySceneIsFiveLines) {
  Scene empty;
  const std::string out =
      test::capture([&](FILE* f) { EXPECT_TRUE(write_scene_stream(f, empty)); });
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<architecture>\n"
            "\t<scene>\n"
            "\t</scene>\n"
            "</architecture>\n");
  // Antennas write nothing either.
  Scene with_antennas(nullptr);
  // The null pointer selects the constructor that adds the two antennas, unlike the default
  // constructor above. Both scenes must give identical text.
  EXPECT_EQ(test::capture([&](FILE* f) { write_scene_stream(f, with_antennas); }), out);
}

// Pins the order, indentation and number format of a wall's lines. Lengths, angles and positions
// have eight decimals, flags and codes are plain integers, and the subtype chooses the element
// name, here door instead of wall.
TEST(SceneFile, WallElementLines) {
  Scene scene;
  auto wall = std::make_unique<Wall>(&scene);
  wall->subtype = kSubtypeDoor;
  // A material code is group times 100 plus member: 302 is written as "3 2", from 302 / 100 = 3
  // and 302 % 100 = 2. The reader joins the two numbers again.
  wall->set_material(302);
  wall->texture = 3;
  wall->dimension = {1, 0.05, 2.1};
  wall->floor = 1;
  // The four numbers are position x and y, then width and height. In the file the order is
  // reversed: dimension 0.4 0.3 comes first and translation 0.2 1.5 last.
  test::add_opening(*wall, {0.2, 1.5, 0.4, 0.3});
  wall->points = {{0, 0, 0}, {1, 0, 0}, {1, 0, -2.5}};
  // There is one flag per point, and it becomes the e attribute of that point. The surface owns
  // points 0 up to but not including 3, given by surface_first and surface_end.
  wall->edge_flags = {1, 0, 1};
  wall->surface_first = {0};
  wall->surface_end = {3};
  // An edge is two end points followed by two side vectors, written in this order. The reader
  // insists on the same order and count, though it discards the values.
  wall->edges.push_back({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}});
  const std::string out = test::capture([&](FILE* f) { EXPECT_TRUE(wall->write_xml(f, 2)); });
  EXPECT_EQ(out,
            "\t\t<door>\n"
            "\t\t\t<material> 3 2 </material>\n"
            "\t\t\t<texture> 3 </texture>\n"
            "\t\t\t<tex_height> 1.00000000 </tex_height>\n"
            "\t\t\t<dimension> 1.00000000 0.05000000 2.10000000 </dimension>\n"
            "\t\t\t<rotation> 0.00000000 0.00000000 0.00000000 </rotation>\n"
            "\t\t\t<translation> 0.00000000 0.00000000 0.00000000 </translation>\n"
            "\t\t\t<separating_floors> 0 </separating_floors>\n"
            "\t\t\t<floor> 1 </floor>\n"
            "\t\t\t<hole>\n"
            "\t\t\t\t<dimension> 0.40000000 0.30000000 </dimension>\n"
            "\t\t\t\t<rotation> 0.00000000 </rotation>\n"
            "\t\t\t\t<translation> 0.20000000 1.50000000 </translation>\n"
            "\t\t\t</hole>\n"
            "\t\t\t<surfaces>\n"
            "\t\t\t\t<surface id=\"0\">\n"
            "\t\t\t\t\t<point e=\"1\"> 0.00000000 0.00000000 0.00000000 </point>\n"
            "\t\t\t\t\t<point e=\"0\"> 1.00000000 0.00000000 0.00000000 </point>\n"
            "\t\t\t\t\t<point e=\"1\"> 1.00000000 0.00000000 -2.50000000 </point>\n"
            "\t\t\t\t</surface>\n"
            "\t\t\t</surfaces>\n"
            "\t\t\t<edges>\n"
            "\t\t\t\t<edge>\n"
            "\t\t\t\t\t<point> 0.00000000 0.00000000 0.00000000 </point>\n"
            "\t\t\t\t\t<point> 0.00000000 0.00000000 1.00000000 </point>\n"
            "\t\t\t\t\t<side> 1.00000000 0.00000000 0.00000000 </side>\n"
            "\t\t\t\t\t<side> 0.00000000 1.00000000 0.00000000 </side>\n"
            "\t\t\t\t</edge>\n"
            "\t\t\t</edges>\n"
            "\t\t</door>\n");
  // Deeper than ten tabs is refused and writes nothing.
  EXPECT_EQ(test::capture([&](FILE* f) { EXPECT_FALSE(wall->write_xml(f, 11)); }), "");
  // The limit concerns the depth passed in, and ten itself is still accepted.
  EXPECT_FALSE(test::capture([&](FILE* f) { EXPECT_TRUE(wall->write_xml(f, 10)); }).empty());
}

// Apart from visible, the numbers are the defaults of a new floor plan: 10 by 10, turned by minus
// a quarter turn about x and shifted by -5 so that it is centred. No floor line appears because
// the plan belongs to floor 0.
TEST(SceneFile, FloorplanElementLines) {
  Floorplan plan;
  plan.visible = false;
  const std::string out = test::capture([&](FILE* f) { EXPECT_TRUE(plan.write_xml(f, 3)); });
  EXPECT_EQ(out,
            "\t\t\t<floorplan>\n"
            "\t\t\t\t<visible> 0 </visible>\n"
            "\t\t\t\t<dimension> 10.00000000 0.00000000 10.00000000 </dimension>\n"
            "\t\t\t\t<rotation> -1.57079633 0.00000000 0.00000000 </rotation>\n"
            "\t\t\t\t<translation> -5.00000000 -5.00000000 0.30000000 </translation>\n"
            "\t\t\t</floorplan>\n");
}

// Eight stored decimals give a rounding error of at most 0.5e-8 per value, so the default
// tolerance of 1e-8 leaves a factor of two.
void expect_near(const Vector3d& a, const Vector3d& b, double tolerance = 1e-8) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tolerance);
}

// Builds a scene with three walls of different subtypes and a floor plan, writes it to the
// project's path and constructs a second Scene from the same project, which reads the file. The
// order of objects is kept, so index i means the same object in both scenes.
TEST(SceneFile, RoundTripReproducesEveryObject) {
  const std::string dir = test::temp_dir();
  SceneProject project;
  project.architecture = dir + "/scene_1.xml";
  Scene scene(&project);
  // The file does not exist yet at this point, so the scene holds only its two antennas.
  ASSERT_EQ(scene.size(), 2u);
  const uint32_t a = scene.add_wall();
  Wall& wa = *scene.wall_at(a);
  wa.set_material(1);
  wa.texture = 4;
  wa.tex_height = 0.75;
  wa.separating_floors = 1;
  wa.floor = 2;
  // Nine decimals are deliberate input for the rounding: 5.123456789 is stored as 5.12345679, off
  // by 1e-9 and so within the tolerance.
  wa.dimension = {5.123456789, 0.3, 2.75};
  test::add_opening(wa, {1, 0.5, 1.2, 1.1});
  test::add_opening(wa, {3, 0, 0.9, 2.1});
  wa.holes[1]->rotation = 0.1;
  // The rotation was assigned straight to the field, so the transform and then the bounds are
  // refreshed by hand before the wall is tessellated. The bounds are compared with those of the
  // hole read back, and stale ones would differ.
  wa.holes[1]->update_transform();
  wa.holes[1]->update_bounds2();
  wa.tessellate();
  scene.set_object_rotation(a, 0.1, 0.2, 1.234567891);
  scene.set_object_translation(a, -3.5, 7.25, 3);
  const uint32_t b = scene.add_wall();
  scene.wall_at(b)->subtype = kSubtypeWindow;
  scene.wall_at(b)->set_material(401);
  const uint32_t c = scene.add_wall();
  scene.wall_at(c)->subtype = kSubtypeDoor;
  scene.wall_at(c)->set_material(604);
  const uint32_t p = scene.add_floorplan();
  scene.object_at(p)->visible = false;
  // Gives the original walls edges, so that the file contains them and the later check that the
  // reader leaves edges empty means something.
  scene.build_edges_all();
  std::string error;
  ASSERT_TRUE(write_scene(project.architecture, scene, &error)) << error;

  Scene back(&project);
  ASSERT_TRUE(back.read_status().ok()) << back.read_status().message;
  ASSERT_EQ(back.size(), scene.size());
  // Objects 0 and 1 are the antennas, which each scene creates for itself and the file does not
  // carry.
  for (uint32_t i = 2; i < scene.size(); ++i) {
    const Box& o = *scene.object_at(i);
    const Box& r = *back.object_at(i);
    EXPECT_EQ(r.kind, o.kind);
    EXPECT_EQ(r.subtype, o.subtype);
    EXPECT_EQ(r.floor, o.floor);
    // The file has no line for transparency. The reader derives it from the material, so this also
    // checks that both ways of setting a material agree.
    EXPECT_EQ(r.transparent, o.transparent);
    expect_near(r.dimension, o.dimension);
    expect_near(r.rotation, o.rotation);
    expect_near(r.translation, o.translation);
    // Bounds follow from angles stored to eight decimals.
    expect_near(r.bounds_min, o.bounds_min, 1e-6);
    // An angle off by 0.5e-8 moves a corner 5 m away by about 2.5e-8, which the default tolerance
    // of 1e-8 would reject.
    expect_near(r.bounds_max, o.bounds_max, 1e-6);
    // The floor plan stops here, since the casts below are valid only for walls.
    if (o.kind != ObjectKind::kWall) continue;
    const Wall& ow = static_cast<const Wall&>(o);
    const Wall& rw = static_cast<const Wall&>(r);
    EXPECT_EQ(rw.material, ow.material);
    EXPECT_EQ(rw.texture, ow.texture);
    EXPECT_NEAR(rw.tex_height, ow.tex_height, 1e-8);
    EXPECT_EQ(rw.separating_floors, ow.separating_floors);
    // The loop below indexes both lists, so differing sizes must end the test here. The same holds
    // for the points further down.
    ASSERT_EQ(rw.holes.size(), ow.holes.size());
    for (size_t h = 0; h < ow.holes.size(); ++h) {
      for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(rw.holes[h]->dimension[k], ow.holes[h]->dimension[k], 1e-8);
        EXPECT_NEAR(rw.holes[h]->translation[k], ow.holes[h]->translation[k], 1e-8);
        EXPECT_NEAR(rw.holes[h]->bounds2_min[k], ow.holes[h]->bounds2_min[k], 1e-8);
      }
      EXPECT_NEAR(rw.holes[h]->rotation, ow.holes[h]->rotation, 1e-8);
    }
    // Surface ranges and edge flags are integers and must come back exactly, whereas the points
    // went through decimal text and are compared with a tolerance.
    EXPECT_EQ(rw.surface_first, ow.surface_first);
    EXPECT_EQ(rw.surface_end, ow.surface_end);
    EXPECT_EQ(rw.edge_flags, ow.edge_flags);
    ASSERT_EQ(rw.points.size(), ow.points.size());
    for (size_t k = 0; k < ow.points.size(); ++k) expect_near(rw.points[k], ow.points[k]);
    EXPECT_FALSE(ow.edges.empty());
    EXPECT_TRUE(rw.edges.empty());  // edges are derived and not read back
  }
  EXPECT_EQ(back.floorplan, back.object_at(p));
  EXPECT_FALSE(back.object_at(p)->visible);
  // Both fingerprints are recomputed first. They must agree although the values read back were
  // rounded to eight decimals and the second scene was read without edges.
  scene.update_fingerprint();
  back.update_fingerprint();
  EXPECT_EQ(back.fingerprint, scene.fingerprint);
}

// Covers one successful replacement and three failures: a missing folder, a target that is itself
// a folder, and a folder without write permission. In each failure what was there before must
// remain.
TEST(SceneFile, WriteReplacesAtomically) {
  const std::string dir = test::temp_dir();
  const std::string path = dir + "/scene_2.xml";
  test::write_text(path, "old contents");
  Scene scene(nullptr);
  scene.add_wall();
  ASSERT_TRUE(write_scene(path, scene));
  EXPECT_NE(test::read_text(path).find("<wall>"), std::string::npos);
  // Nothing but the scene file is left in the folder.
  DIR* d = opendir(dir.c_str());
  // Names that start with a dot are skipped, which leaves out the "." and ".." entries that
  // readdir also returns.
  int files = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++files;
  }
  closedir(d);
  EXPECT_EQ(files, 1);

  std::string error;
  EXPECT_FALSE(write_scene(dir + "/missing/scene_3.xml", scene, &error));
  // The message quotes the requested target path, not that of a temporary file, and ends with a
  // line break.
  EXPECT_EQ(error, "Error! Scene file cannot be opened: (" + dir + "/missing/scene_3.xml)\n");

  // When the final rename fails (the target is a folder), the temporary file
  // is removed and the target is left alone.
  const std::string folder = dir + "/occupied";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Rename cannot put a regular file in place of a folder, and the file inside shows afterwards
  // that the folder was not emptied either.
  test::write_text(folder + "/keep", "x");
  EXPECT_FALSE(write_scene(folder, scene, &error));
  EXPECT_EQ(test::read_text(folder + "/keep"), "x");
  d = opendir(dir.c_str());
  files = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++files;
  }
  closedir(d);
  EXPECT_EQ(files, 2);  // scene_2.xml and the folder

  // Root ignores permission bits, so the write would succeed and the check would fail when the
  // tests run as root.
  if (geteuid() != 0) {
    // A folder that cannot take the temporary file: the old file stays whole.
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    // An empty scene is written on purpose: if it had replaced the old file, the wall element
    // looked for below would be gone.
    EXPECT_FALSE(write_scene(path, Scene{}, &error));
    // Write permission is restored before anything else happens, so the folder can be used and
    // removed normally again.
    chmod(dir.c_str(), 0700);
    EXPECT_NE(test::read_text(path).find("<wall>"), std::string::npos);
  }
}

// A scene element without objects is valid input and not an error; the read succeeds and adds
// nothing to the antennas.
TEST(SceneFile, EmptySceneElementLeavesAntennas) {
  const std::string dir = test::temp_dir();
  SceneProject project;
  project.architecture = dir + "/scene.xml";
  test::write_text(project.architecture, doc(""));
  Scene scene(&project);
  EXPECT_TRUE(scene.read_status().ok());
  EXPECT_EQ(scene.size(), 2u);
}

// A wall given by its size alone is tessellated by the read (it had no surfaces: free space to
// every engine), and the read says so.
TEST(SceneFile, WallWithOnlyDimension) {
  // Elements may be left out. The wall then keeps zero for material, texture, floor and
  // translation, and its outline comes from the dimension alone.
  Scene scene;
  const SceneReadResult read =
      read_text(doc("\t\t<wall>\n\t\t\t<dimension> 3 0.2 2.5 </dimension>\n\t\t</wall>\n"), scene);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.tessellated, 1);
  EXPECT_EQ(read.message, "Architecture: 1 wall without surfaces, tessellated from its outline\n");
  ASSERT_EQ(scene.size(), 1u);
  const Wall& w = *scene.wall_at(0);
  EXPECT_EQ(w.dimension, (Vector3d{3, 0.2, 2.5}));
  EXPECT_EQ(w.material, 0);
  EXPECT_EQ(w.texture, 0);
  EXPECT_EQ(w.floor, 0);
  EXPECT_EQ(w.translation, (Vector3d{0, 0, 0}));
  // The box has six faces of two triangles each, hence 12 triangles. The obstacle list below holds
  // three corners of three coordinates per triangle, 12 * 3 * 3 = 108 numbers.
  EXPECT_EQ(w.surface_count(), 6u);
  EXPECT_EQ(w.triangle_count(), 12u);
  EXPECT_EQ(w.bounds_max, (Vector3d{3, 0.2, 2.5}));
  EXPECT_EQ(scene.gather_obstacle_triangles().size(), 12u * 3 * 3);
}

// One row of the material table: the element's text as it stands in the file, the joined code and
// the transparency expected from it.
struct MaterialCase {
  const char* text;
  int32_t code;
  bool transparent;
};
// GoogleTest finds this overload by its name and uses it to show the parameter in its output,
// instead of the raw bytes of the struct.
void PrintTo(const MaterialCase& c, std::ostream* os) {
  *os << "\"" << c.text << "\" -> " << c.code << (c.transparent ? " transparent" : " opaque");
}

class SceneFileMaterial : public ::testing::TestWithParam<MaterialCase> {};

// The wall holds nothing but the material, so both results can come only from that element.
TEST_P(SceneFileMaterial, CodeAndTransparency) {
  Scene scene;
  const std::string wall = std::string("\t\t<wall>\n\t\t\t<material> ") + GetParam().text +
                           " </material>\n\t\t</wall>\n";
  ASSERT_TRUE(read_text(doc(wall), scene).ok());
  EXPECT_EQ(scene.wall_at(0)->material, GetParam().code);
  EXPECT_EQ(scene.wall_at(0)->transparent, GetParam().transparent);
}

// Transparency depends on the whole code, not on the first number alone: "6 6" gives 606 and is
// transparent, while "6 0" gives 600 and is opaque.
INSTANTIATE_TEST_SUITE_P(Table, SceneFileMaterial,
                         ::testing::Values(MaterialCase{"4 2", 402, true},
                                           MaterialCase{"6 6", 606, true},
                                           MaterialCase{"5 3", 503, false},
                                           MaterialCase{"0 0", 0, false},
                                           MaterialCase{"6 0", 600, false}));

// Surfaces in the file win over the dimension, which is set to 9 9 9 here to disagree with them.
// The input also has elements the reader accepts without keeping, such as the colour of the
// window, the material inside the hole, and the edges.
TEST(SceneFile, StoredSurfacesAreKeptAndIdsIgnored) {
  Scene scene;
  const std::string wall =
      "\t\t<window>\n"
      "\t\t\t<color> 1 2 3 </color>\n"
      "\t\t\t<dimension> 9 9 9 </dimension>\n"
      "\t\t\t<hole><material> 1 1 </material><dimension> 0.5 0.5 </dimension></hole>\n"
      "\t\t\t<surfaces>\n"
      "\t\t\t\t<surface id=\"7\">\n"
      "\t\t\t\t\t<point e=\"1\"> 0 0 0 </point>\n"
      "\t\t\t\t\t<point e=\"0\" id=\"3\"> 1 0 0 </point>\n"
      "\t\t\t\t\t<point e=\"1\"> 1 0 1 </point>\n"
      "\t\t\t\t</surface>\n"
      "\t\t\t\t<surface id=\"0\">\n"
      "\t\t\t\t</surface>\n"
      "\t\t\t\t<surface>\n"
      "\t\t\t\t\t<point e=\"0\"> 2 0 0 </point>\n"
      "\t\t\t\t\t<point e=\"0\"> 3 0 0 </point>\n"
      "\t\t\t\t\t<point e=\"0\"> 3 0 1 </point>\n"
      "\t\t\t\t</surface>\n"
      "\t\t\t</surfaces>\n"
      "\t\t\t<edges>\n"
      "\t\t\t\t<edge><point/><point/><side/><side/></edge>\n"
      "\t\t\t</edges>\n"
      "\t\t</window>\n";
  ASSERT_TRUE(read_text(doc(wall), scene).ok()) << read_text(doc(wall), scene).message;
  const Wall& w = *scene.wall_at(0);
  EXPECT_EQ(w.subtype, kSubtypeWindow);
  // Surfaces are numbered by their order in the file, whatever their ids say. Each covers a
  // half-open range of the shared point list: 0 to 3, then 3 to 3 for the surface without points,
  // then 3 to 6. The empty one keeps its place.
  EXPECT_EQ(w.surface_first, (std::vector<int32_t>{0, 3, 3}));
  EXPECT_EQ(w.surface_end, (std::vector<int32_t>{3, 3, 6}));
  EXPECT_EQ(w.edge_flags, (std::vector<int32_t>{1, 0, 1, 0, 0, 0}));
  // Point 4 is the second point of the third surface, since the empty surface contributes none.
  EXPECT_EQ(w.points[4], (Vector3d{3, 0, 0}));
  EXPECT_TRUE(w.edges.empty());
  ASSERT_EQ(w.holes.size(), 1u);
  EXPECT_EQ(w.holes[0]->dimension[0], 0.5);
  // The hole has no translation, so it starts at 0 and its upper bound equals its height of 0.5.
  // The read computes these bounds; they are not in the file.
  EXPECT_EQ(w.holes[0]->bounds2_max[1], 0.5);
  // Not re-tessellated: the stored (odd) surfaces stay.
  EXPECT_EQ(w.triangle_count(), 2u);
}

// One floor plan per floor: the first floor's is written as a project with one picture always
// had it, another floor's says which floor it is for, and both read back as they were.
TEST(SceneFile, FloorPlansOfSeveralFloorsKeepTheirFloors) {
  Scene scene;
  // The plan of floor 2 is added before that of floor 0, so the checks below can tell the order of
  // objects from the order of floors.
  const uint32_t third = scene.add_floorplan_on(2);
  const uint32_t first = scene.add_floorplan_on(0);
  ASSERT_NE(third, kNoIndex);
  ASSERT_NE(first, kNoIndex);
  EXPECT_EQ(scene.add_floorplan_on(2), kNoIndex) << "one picture per floor";
  // Floors are counted from 0 to 3, so 4 is refused with kNoIndex, just as an occupied floor is.
  EXPECT_EQ(scene.add_floorplan_on(4), kNoIndex);
  EXPECT_EQ(scene.add_floorplan(), kNoIndex) << "the first floor has its picture";
  EXPECT_EQ(scene.floorplan, scene.object_at(first));
  // Gives this plan a position of its own, which is compared after reading to show that the two
  // plans were not swapped.
  scene.move_object(third, 1, 2, 6);
  const std::string out =
      test::capture([&](FILE* f) { EXPECT_TRUE(write_scene_stream(f, scene)); });
  // The first floor's element has no floor line, the third floor's has "<floor> 2 </floor>".
  const size_t a = out.find("<floorplan>"), b = out.find("<floorplan>", a + 1);
  // The text from a to b is the first element written, the plan of floor 2, and the text from b on
  // holds the plan of floor 0.
  ASSERT_NE(b, std::string::npos) << out;
  EXPECT_NE(out.substr(a, b - a).find("\t<floor> 2 </floor>\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(b).find("<floor>"), std::string::npos) << out;

  Scene back;
  ASSERT_TRUE(read_text(out, back).ok());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.floorplan, back.object_at(1));
  // The lookup returns an object's index and not its floor: in file order, floor 2 is object 0 and
  // floor 0 is object 1.
  EXPECT_EQ(back.floorplan_on(0), 1u);
  EXPECT_EQ(back.floorplan_on(2), 0u);
  EXPECT_EQ(back.floorplan_on(1), kNoIndex);
  EXPECT_EQ(back.object_at(0)->translation, scene.object_at(third)->translation);
  // Written again: the same text.
  EXPECT_EQ(test::capture([&](FILE* f) { write_scene_stream(f, back); }), out);

  // Without the first floor's picture the scene has no floor plan of its own; the third floor
  // keeps its picture.
  back.delete_object(1);
  EXPECT_EQ(back.floorplan, nullptr);
  EXPECT_EQ(back.floorplan_on(2), 0u);
  // A floor outside 0..3 is refused as any wrong value is.
  Scene bad;
  EXPECT_FALSE(read_text(doc("<floorplan><floor> 4 </floor></floorplan>\n"), bad).ok());
  EXPECT_FALSE(read_text(doc("<floorplan><floor> -1 </floor></floorplan>\n"), bad).ok());
  // A file with one picture (no floor line) is the first floor's, as before.
  Scene one;
  ASSERT_TRUE(read_text(doc("<floorplan><visible> 1 </visible></floorplan>\n"), one).ok());
  EXPECT_EQ(one.floorplan, one.object_at(0));
  EXPECT_EQ(one.object_at(0)->floor, 0);
}

// The name is built from the scene's path by replacing ".xml" with "f.png". Above the first floor
// the number counted from one goes in between, so floor 1 gives "f2.png" and floor 3 gives
// "f4.png".
TEST(SceneFile, FloorPlanPictureNames) {
  EXPECT_EQ(floorplan_picture_name("scene_3.xml", 0), "scene_3f.png");
  EXPECT_EQ(floorplan_picture_name("scene_3.xml", 1), "scene_3f2.png");
  EXPECT_EQ(floorplan_picture_name("/data/scene_12.xml", 3), "/data/scene_12f4.png");
  // Out of range: the first floor's, never another name.
  EXPECT_EQ(floorplan_picture_name("scene_3.xml", 9), "scene_3f.png");
}

// Whitespace between the XML declaration and the root element is allowed, and objects may stand on
// a single line, since indentation carries no meaning for the reader.
TEST(SceneFile, LeadingTabsBeforeRootAreHarmless) {
  Scene scene;
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\t\t<architecture>\n\t\t\t<scene>\n"
      "\t\t\t\t<floorplan><visible> 1 </visible><dimension> 4 0 4 </dimension></floorplan>\n"
      "\t\t\t</scene>\n\t\t</architecture>\n";
  ASSERT_TRUE(read_text(text, scene).ok());
  ASSERT_EQ(scene.size(), 1u);
  EXPECT_EQ(scene.floorplan, scene.object_at(0));
  EXPECT_EQ(scene.object_at(0)->dimension, (Vector3d{4, 0, 4}));
}

TEST(SceneFile, BlockBoundaries) {
  // Files whose length is a multiple of the 512-byte block, and files with a
  // value split across blocks.
  for (size_t target : {512u, 1024u, 1536u, 700u}) {
    std::string text = doc("\t\t<wall><dimension> 3 0.2 2.5 </dimension></wall>\n");
    // Pads the text to the exact target length with a comment after the root element. The 8
    // subtracted is "<!--" with four characters plus "-->" and a line break with four more.
    text += "<!--" + std::string(target - text.size() - 8, 'x') + "-->\n";
    ASSERT_EQ(text.size(), target);
    Scene scene;
    ASSERT_TRUE(read_text(text, scene).ok()) << target;
    EXPECT_EQ(scene.size(), 1u);
    // The same bytes are read again from a file, because reading from a path and from memory must
    // both cope with these lengths.
    const std::string dir = test::temp_dir();
    test::write_text(dir + "/s.xml", text);
    Scene from_file;
    EXPECT_TRUE(read_scene(dir + "/s.xml", from_file).ok());
    EXPECT_EQ(from_file.size(), 1u);
  }
  Scene split;
  const std::string wall =
      std::string(490, ' ') + "<wall><dimension> 3.25 0.2 2.5 </dimension></wall>\n";
  ASSERT_TRUE(read_text(doc(wall), split).ok());
  EXPECT_EQ(split.object_at(0)->dimension.x, 3.25);
}

// One row of the error table. The name becomes part of the test's name, so it must be unique and
// use only letters, digits and underscores. The message is compared whole, including its final
// line break.
struct ErrorCase {
  const char* name;
  std::string text;
  const char* message;
};

std::string holes(int n) {
  std::string s = "\t\t<wall>\n";
  for (int i = 0; i < n; ++i) s += "<hole/>";
  return s + "\n\t\t</wall>\n";
}

class SceneFileErrors : public ::testing::TestWithParam<ErrorCase> {};

// A failed read must leave no object of the file behind, not even those completed before the
// error. Each text is read once through the Scene constructor, where the two antennas remain, and
// once from memory into an empty scene, and both must give the same message.
TEST_P(SceneFileErrors, ReportedWithLineAndNothingKept) {
  const ErrorCase& c = GetParam();
  const std::string dir = test::temp_dir();
  SceneProject project;
  project.architecture = dir + "/scene_9.xml";
  test::write_text(project.architecture, c.text);
  Scene scene(&project);
  EXPECT_EQ(scene.read_status().status, SceneReadResult::kMalformed);
  EXPECT_EQ(scene.read_status().message, c.message);
  // Every object of the file is gone; the antennas stay.
  ASSERT_EQ(scene.size(), 2u);
  EXPECT_EQ(scene.floorplan, nullptr);
  // The same from memory.
  Scene mem;
  const SceneReadResult r = read_text(c.text, mem);
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(mem.size(), 0u);
}

// 600 characters, more than the 511 that the text of an element may have.
const std::string kLong(600, '1');

INSTANTIATE_TEST_SUITE_P(
    Table, SceneFileErrors,
    ::testing::Values(
        ErrorCase{"malformed_xml", doc("\t\t<wall>\n\t\t</door>\n"),
                  "Architecture mismatched tag at line 5\n"},
        ErrorCase{"no_root", "", "Architecture no element found at line 1\n"},
        ErrorCase{"unclosed", doc("\t\t<wall>\n").substr(0, 60),
                  "Architecture unclosed token at line 3\n"},
        ErrorCase{"wrong_root", "<config>\n</config>\n",
                  "Architecture parsing aborted at line 1\n"},
        ErrorCase{"unknown_in_scene", doc("\t\t<panel/>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"colour_in_wall",
                  doc("\t\t<wall>\n\t\t\t<colour> 1 2 3 </colour>\n\t\t</wall>\n"),
                  "Architecture parsing aborted at line 5\n"},
        ErrorCase{"wrong_count", doc("\t\t<floorplan>\n\t\t<visible/>\n\t\t</floorplan>\n"),
                  "Architecture parsing aborted at line 5\n"},
        ErrorCase{"two_of_three", doc("\t\t<wall>\n<dimension> 1 2 </dimension>\n</wall>\n"),
                  "Architecture parsing aborted at line 5\n"},
        ErrorCase{"not_a_number", doc("\t\t<wall>\n<floor> first </floor>\n</wall>\n"),
                  "Architecture parsing aborted at line 5\n"},
        ErrorCase{"point_without_e",
                  doc("<wall><surfaces><surface>\n<point> 1 2 3 </point>"
                      "</surface></surfaces></wall>\n"),
                  "Architecture parsing aborted at line 5\n"},
        ErrorCase{"point_id_first",
                  doc("<wall><surfaces><surface>\n<point id=\"1\" e=\"1\"> 1 2 3 </point>"
                      "</surface></surfaces></wall>\n"),
                  "Architecture parsing aborted at line 5\n"},
        ErrorCase{"point_bad_e",
                  doc("<wall><surfaces><surface>\n<point e=\"x\"> 1 2 3 </point>"
                      "</surface></surfaces></wall>\n"),
                  "Architecture parsing aborted at line 5\n"},
        ErrorCase{"hole_129", doc(holes(129)), "Architecture parsing aborted at line 5\n"},
        ErrorCase{"child_in_value", doc("<wall><floor> 1 <floor/></floor></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"hole_in_floorplan", doc("<floorplan><hole/></floorplan>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"edge_order",
                  doc("<wall><edges><edge><point/><side/><point/><side/></edge></edges></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"edge_short",
                  doc("<wall><edges><edge><point/><point/><side/></edge></edges></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"edge_long",
                  doc("<wall><edges><edge><point/><point/><side/><side/><side/></edge>"
                      "</edges></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"text_too_long", doc("<wall><dimension>" + kLong + "</dimension></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        // Sizes and positions beyond the model's extent of 508 m, infinite or not numbers.
        ErrorCase{"infinite_wall_size", doc("<wall><dimension> inf 0.2 2.5 </dimension></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"wall_far_away", doc("<wall><translation> 1e9 0 0 </translation></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"plan_just_beyond",
                  doc("<floorplan><dimension> 508.001 1 1 </dimension></floorplan>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"rotation_nan", doc("<wall><rotation> 0 nan 0 </rotation></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"hole_far_away",
                  doc("<wall><hole><translation> -600 1 </translation></hole></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"point_far_away",
                  doc("<wall><surfaces><surface><point e=\"1\"> 1 2 -1e300 </point>"
                      "</surface></surfaces></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"wall_inside_wall", doc("<wall><wall/></wall>\n"),
                  "Architecture parsing aborted at line 4\n"},
        ErrorCase{"second_scene", doc("") + "<scene/>",
                  "Architecture junk after document element at line 6\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(SceneFile, LongestAcceptedText) {
  // 511 characters of element text are fine.
  std::string value = " 3 0.2 2.5";
  // The three numbers with their spaces take 10 characters, so 501 spaces are added. Padding
  // counts towards the limit like any other text, and the single extra space further down makes
  // 512 and is refused.
  value += std::string(511 - value.size(), ' ');
  Scene scene;
  ASSERT_TRUE(read_text(doc("<wall><dimension>" + value + "</dimension></wall>\n"), scene).ok());
  EXPECT_EQ(scene.object_at(0)->dimension.x, 3);
  Scene too_long;
  EXPECT_FALSE(
      read_text(doc("<wall><dimension>" + value + " </dimension></wall>\n"), too_long).ok());
}

TEST(SceneFile, FolderInsteadOfFileIsReportedNotCrashed) {
  const std::string dir = test::temp_dir();
  Scene scene;
  const SceneReadResult r = read_scene(dir, scene);
  EXPECT_FALSE(r.ok());
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  // The rest of the message is left open.
  EXPECT_EQ(r.message.rfind("Architecture ", 0), 0u) << r.message;
  EXPECT_EQ(scene.size(), 0u);
}

// The highest accepted number of openings in a wall; the error table holds the matching case with
// 129.
TEST(SceneFile, ExactlyHundredTwentyEightOpenings) {
  Scene scene;
  ASSERT_TRUE(read_text(doc(holes(128)), scene).ok());
  EXPECT_EQ(scene.wall_at(0)->holes.size(), 128u);
}

// The scene holds two antennas, a wall and a floor plan before the read. Neither the plan in the
// text nor its half-read wall may remain after the unknown element, so the size is 4 again.
TEST(SceneFile, FailedReadKeepsEarlierObjects) {
  Scene scene(nullptr);
  scene.add_wall();
  const uint32_t plan = scene.add_floorplan();
  const SceneReadResult r = read_text(doc("<floorplan/><wall><oops/></wall>"), scene);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(scene.size(), 4u);
  // The text has a floor plan too, so the pointer must still refer to, or again refer to, the plan
  // that was there before the read.
  EXPECT_EQ(scene.floorplan, scene.object_at(plan));
}

}  // namespace
}  // namespace korvane
