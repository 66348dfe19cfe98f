// The coverage report: which floors get a receiver plane and at what height,
// the figures of a grid, and the three file forms it is written in.
#include "calculation/coverage_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"

namespace korvane {
namespace {

// A wall of a floor tag, standing from `bottom` to `bottom + height`.
void add_floor_wall(Scene& scene, int32_t floor, double bottom, double height) {
  // Size and floor tag are set before the transform, bounds and mesh are brought up to date from
  // them. The bottom enters only afterwards, as the z of the translation.
  const uint32_t i = scene.add_wall();
  Wall* w = scene.wall_at(i);
  w->dimension = {4, 0.2, height};
  w->floor = floor;
  w->update_transform();
  w->update_bounds();
  w->tessellate();
  scene.set_object_translation(i, 1, 1, bottom);
}

// The receiver's height above the bottom of its own floor is carried over to the other floors:
// plane = floor bottom + (receiver z - own floor's bottom). With bottoms at 0 and 3 and the
// receiver at 4.5, its own floor is 1, the height above it 1.5, and floor 0 gets its plane at 1.5.
TEST(CoverageReport, FloorPlanesFollowTheReceiverHeightAboveItsOwnFloor) {
  // Inside this test the name hides the model's Wall. These are plain table rows, which
  // add_floor_wall turns into real walls.
  struct Wall {
    int32_t floor;
    double bottom, height;
  };
  struct Case {
    const char* what;
    std::vector<Wall> walls;
    double rx_z;
    std::vector<ReportFloorPlane> planes;
  };
  // The height above the floor may be negative. A receiver at 1.0 under floors at 3 and 6.5 takes
  // the floor at 3 as its own, 2 m above it, so the upper plane is 6.5 - 2 = 4.5. A scene without
  // walls yields a single plane with floor -1.
  const Case cases[] = {
      {"no walls: one plane at the receiver", {}, 1.2, {{-1, 1.2}}},
      {"one floor tag: one plane at the receiver", {{0, 0, 3}, {0, 0, 3}}, 1.2, {{0, 1.2}}},
      {"receiver on the ground floor", {{0, 0, 3}, {1, 3, 3}}, 1.2, {{0, 1.2}, {1, 4.2}}},
      {"receiver upstairs", {{0, 0, 3}, {1, 3, 3}}, 4.5, {{0, 1.5}, {1, 4.5}}},
      {"receiver below every floor: the lowest is its own",
       {{1, 3, 3}, {2, 6.5, 3}},
       1.0,
       {{1, 1.0}, {2, 4.5}}},
      {"a floor's lowest wall sets its bottom",
       {{0, 0, 3}, {1, 3.2, 3}, {1, 3, 3}},
       1.2,
       {{0, 1.2}, {1, 4.2}}},
      {"tags beyond the four floors are no floor", {{0, 0, 3}, {7, 3, 3}}, 1.2, {{0, 1.2}}},
  };
  for (const Case& c : cases) {
    // The scene keeps a pointer to the project, so the project is declared first and is destroyed
    // last. Both are new for each case, so no walls carry over.
    SceneProject project;
    project.settings = CalcSettings::defaults(false);
    project.settings.rx_position.z = c.rx_z;
    Scene scene(nullptr);
    scene.project = &project;
    for (const Wall& w : c.walls) add_floor_wall(scene, w.floor, w.bottom, w.height);
    const std::vector<ReportFloorPlane> planes = report_floor_planes(scene, project.settings);
    // A fatal check, because the loop below indexes the expected planes by the same k.
    ASSERT_EQ(planes.size(), c.planes.size()) << c.what;
    for (size_t k = 0; k < planes.size(); ++k) {
      EXPECT_EQ(planes[k].floor, c.planes[k].floor) << c.what;
      EXPECT_NEAR(planes[k].plane_z, c.planes[k].plane_z, 1e-9) << c.what;
    }
    // The receiver's own floor keeps its height exactly.
    bool own = false;
    // Compared with ==, unlike the tolerance of 1e-9 above: a plane that went through a
    // subtraction and an addition and came back rounded would fail here.
    for (const ReportFloorPlane& p : planes) own = own || p.plane_z == c.rx_z;
    EXPECT_TRUE(own) << c.what;
  }
}

// The report's list of weakest points and the summary's single worst point must agree, also when
// two points tie. Points without signal go into the share and stay out of the list.
TEST(CoverageReport, FiguresShareTheSummarysWorstPointAndCountPointsWithoutSignal) {
  CalcSettings s = CalcSettings::defaults(false);
  s.place_rx_area(0, 0, 2, 1);
  // 3 by 2 points match the six losses below.
  s.numx = 3;
  s.numy = 2;
  // Received power at 20 dBm: -60, -90, none, -90, -70, none.
  const std::vector<double> loss = {80, 110, kNoSignalDb, 110, 90, kNoSignalDb};
  // The last argument limits the list to three. Four points have signal, so the strongest, -60 dBm
  // at index 0, drops out.
  const ReportFigures f = report_figures(loss, s, 20, 3);
  EXPECT_NEAR(f.no_signal_share, 2.0 / 6, 1e-12);
  ASSERT_EQ(f.worst.size(), 3u);
  // The two equal weakest in grid order, the first the summary's worst point.
  EXPECT_DOUBLE_EQ(f.worst[0].dbm, -90);
  // Indices 1 and 3 both receive 20 - 110 = -90 dBm. The lower index comes first, which the
  // positions below confirm.
  EXPECT_DOUBLE_EQ(f.worst[1].dbm, -90);
  EXPECT_DOUBLE_EQ(f.worst[2].dbm, -70);
  EXPECT_EQ(f.summary.worst_index, 1);
  EXPECT_DOUBLE_EQ(f.summary.worst_dbm, f.worst[0].dbm);
  const Vector3d p1 = s.grid_point(1), p3 = s.grid_point(3);
  EXPECT_EQ(f.worst[0].position.x, p1.x);
  EXPECT_EQ(f.worst[1].position.x, p3.x);
  EXPECT_EQ(f.worst[1].position.y, p3.y);
  // No point with signal: no worst points, everything without signal.
  const ReportFigures none = report_figures(std::vector<double>(6, kNoSignalDb), s, 20);
  EXPECT_TRUE(none.worst.empty());
  EXPECT_DOUBLE_EQ(none.no_signal_share, 1);
}

TEST(CoverageReport, FormatsByFileNameAndRefusesGridsThatDoNotMatch) {
  struct Case {
    const char* path;
    bool ok;
    ReportFormat format;
  };
  // The ending decides, in upper or lower case. A bare "pdf" has no dot, and the dot in
  // "dir.pdf/report" belongs to the folder, so neither names a format.
  const Case cases[] = {{"a.pdf", true, ReportFormat::kPdf},
                        {"dir.x/A.PDF", true, ReportFormat::kPdf},
                        {"a.svg", true, ReportFormat::kSvg},
                        {"a.html", true, ReportFormat::kHtml},
                        {"a.htm", true, ReportFormat::kHtml},
                        {"a.png", false, {}},
                        {"pdf", false, {}},
                        {"dir.pdf/report", false, {}}};
  for (const Case& c : cases) {
    ReportFormat f{};
    EXPECT_EQ(report_format_for(c.path, &f), c.ok) << c.path;
    // The format is compared only for accepted names; a refused one has no expected value.
    if (c.ok) {
      EXPECT_EQ(f, c.format) << c.path;
    }
  }

  SceneProject project;
  project.settings = CalcSettings::defaults(false);
  Scene scene(nullptr);
  scene.project = &project;
  add_floor_wall(scene, 0, 0, 3);
  MaterialCatalogue catalogue;
  CalcSettings s = project.settings;
  s.place_rx_area(0, 0, 4, 4);
  s.numx = 4;
  s.numy = 4;
  // One value short of the 4 * 4 = 16 points that the settings describe.
  const std::vector<double> short_grid(15, 80);
  ReportInputs in;
  in.project = "P";
  in.scene = &scene;
  in.catalogue = &catalogue;
  in.settings = &s;
  // The floor entry takes the settings and the grid by address, so both must live until the report
  // is written.
  in.floors = {{{0, 1.2}, &s, &short_grid, {}}};
  const std::string dir = ::testing::TempDir();
  std::string error;
  EXPECT_FALSE(write_coverage_report(dir + "/short.pdf", in, &error));
  EXPECT_NE(error.find("does not match"), std::string::npos) << error;
  // The refusal must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir + "/short.pdf"));

  // A matching grid in every form: a PDF, an SVG, an HTML page with the map embedded; names
  // with markup stay text in the HTML.
  const std::vector<double> grid(16, 80);
  in.floors = {{{0, 1.2}, &s, &grid, {}}};
  in.project = "<b>A & B</b>";
  for (const char* name : {"r.pdf", "r.svg", "r.html"}) {
    // Emptied for each form, so that a failure message shows only that form's error.
    error.clear();
    ASSERT_TRUE(write_coverage_report(dir + "/" + name, in, &error)) << name << ": " << error;
    // Opened as binary because a PDF is not text and its bytes must arrive unchanged.
    std::ifstream file(dir + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string body = text.str();
    if (std::string(name) == "r.pdf") {
      // With start position 0, rfind can match only at the very beginning, so this tests the
      // prefix.
      EXPECT_EQ(body.rfind("%PDF-", 0), 0u);
    }
    if (std::string(name) == "r.svg") {
      EXPECT_NE(body.find("<svg"), std::string::npos);
    }
    if (std::string(name) == "r.html") {
      // The map sits in the page as a data URI, so the HTML needs no image file beside it.
      EXPECT_NE(body.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);
      EXPECT_NE(body.find("&lt;b&gt;A &amp; B&lt;/b&gt;"), std::string::npos);
      // The escaped name being present does not rule out a second, raw copy elsewhere in the page,
      // so its absence is checked too.
      EXPECT_EQ(body.find("<b>A"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvane
