// The plan view in the window, driven as a user does it: the P key, clicks that draw walls and
// openings on a scaled floor plan, a dragged wall, and the picture checked against the view
// transform that the C key prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <GL/glew.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "render/image.h"
#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path scene_file(const WindowHarness& h) {
  for (const auto& entry : std::filesystem::directory_iterator(h.user_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("scene_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".xml")
      return entry.path();
  }
  return {};
}

// One object of the scene file: its element name and fields (holes apart).
struct Element {
  std::string kind;
  std::vector<double> material, dimension, rotation, translation;
  int floor = -1;
  std::vector<std::vector<double>> holes;  // width, height, rotation, x, z
};

std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  double v = 0;
  while (in >> v) out.push_back(v);
  return out;
}

std::string field(const std::string& body, const std::string& name) {
  const std::regex re("<" + name + ">([^<]*)</" + name + ">");
  std::smatch m;
  return std::regex_search(body, m, re) ? m[1].str() : std::string();
}

std::vector<Element> elements(const std::string& xml) {
  std::vector<Element> out;
  for (const XmlElement& x : xml_elements(xml, {"wall", "window", "door", "floorplan"})) {
    Element e;
    e.kind = x.name;
    for (const XmlElement& h : xml_elements(x.body, {"hole"})) {
      std::vector<double> v = numbers(field(h.body, "dimension"));
      v.push_back(numbers(field(h.body, "rotation")).at(0));
      for (double t : numbers(field(h.body, "translation"))) v.push_back(t);
      e.holes.push_back(v);
    }
    const std::string body = without_xml_elements(x.body, "hole");
    e.material = numbers(field(body, "material"));
    e.dimension = numbers(field(body, "dimension"));
    e.rotation = numbers(field(body, "rotation"));
    e.translation = numbers(field(body, "translation"));
    const std::vector<double> f = numbers(field(body, "floor"));
    if (!f.empty()) e.floor = static_cast<int>(f[0]);
    out.push_back(e);
  }
  return out;
}

// The plan view's transform as the C key prints it.
struct PlanPrint {
  double cx = 0, cy = 0, ppm = 0, cut = 0;
  int floor = 0;
};

bool plan_print(const std::string& out, PlanPrint& p, int skip = 0) {
  const std::regex re(
      "plan view: center \\[([-0-9.]+),([-0-9.]+)\\] pixels_per_metre ([0-9.]+) floor ([0-9]+) "
      "cut ([0-9.]+)");
  int n = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it, ++n) {
    if (n < skip) continue;
    p.cx = std::stod((*it)[1].str());
    p.cy = std::stod((*it)[2].str());
    p.ppm = std::stod((*it)[3].str());
    p.floor = std::stoi((*it)[4].str());
    p.cut = std::stod((*it)[5].str());
    return true;
  }
  return false;
}

class PlanView : public ::testing::Test {
 protected:
  bool start() {
    if (!h.start() || !h.wait_ready()) return false;
    h.window_size(width, height);
    return true;
  }
  // Enters the plan view and reads its transform.
  void enter_plan() {
    const int before = h.count("trace: plan on");
    h.key("p");
    ASSERT_TRUE(h.wait_for("trace: plan on", 10s, before)) << h.output();
    read_transform();
  }
  void read_transform() {
    const int before = h.count("plan view: center");
    h.key("c");
    ASSERT_TRUE(h.wait_for("plan view: center", 10s, before)) << h.output();
    ASSERT_TRUE(plan_print(h.output(), view, before));
  }
  // The window pixel of a world point.
  int px(double x) const {
    return static_cast<int>(std::lround((x - view.cx) * view.ppm + width / 2.0));
  }
  int py(double y) const {
    return static_cast<int>(std::lround(height / 2.0 - (y - view.cy) * view.ppm));
  }
  void click_at(double x, double y, const std::string& line) {
    const int before = h.count(line);
    h.hover(px(x), py(y));
    h.click(px(x), py(y));
    ASSERT_TRUE(h.wait_for(line, 10s, before)) << x << "," << y << "\n" << h.output();
  }
  void key_and_wait(const std::string& key, const std::string& line) {
    const int before = h.count(line);
    h.key(key);
    ASSERT_TRUE(h.wait_for(line, 10s, before)) << key << "\n" << h.output();
  }
  void quit() {
    h.key_down("q");
    EXPECT_EQ(h.wait_exit(), 0);
  }

  WindowHarness h;
  int width = 0, height = 0;
  PlanPrint view;
};

// A centre line's wall as the scene file stores it: origin corner, angle, length.
struct ExpectedWall {
  double x0, y0, x1, y1, t;
  std::vector<double> material;
};

void expect_wall(const Element& e, const ExpectedWall& w, double base, double height) {
  const double dx = w.x1 - w.x0, dy = w.y1 - w.y0;
  const double len = std::hypot(dx, dy);
  const double a = std::atan2(dy, dx);
  // The origin corner is half the thickness to the right of the start.
  const double ox = w.x0 + std::sin(a) * w.t / 2, oy = w.y0 - std::cos(a) * w.t / 2;
  ASSERT_EQ(e.dimension.size(), 3u);
  EXPECT_NEAR(e.dimension[0], len, 0.01);
  EXPECT_NEAR(e.dimension[1], w.t, 1e-6);
  EXPECT_NEAR(e.dimension[2], height, 1e-6);
  EXPECT_NEAR(e.translation[0], ox, 0.01);
  EXPECT_NEAR(e.translation[1], oy, 0.01);
  EXPECT_NEAR(e.translation[2], base, 1e-6);
  const double two_pi = 2 * 3.14159265358979323846;
  EXPECT_NEAR(std::remainder(e.rotation[2] - a, two_pi), 0.0, 1e-3);
  EXPECT_EQ(e.material, w.material);
}

TEST_F(PlanView, AnOfficeOfFourRoomsDrawnByClicksOnAScaledFloorPlan) {
  REQUIRE_DISPLAY(h);
  // The architect's drawing: a 600 x 400 picture of the office's outline, 12 m wide drawn at
  // 50 pixels per metre, which the default plan shows 10 m wide.
  const std::filesystem::path picture = h.data_home() / "office.png";
  const int pw = 600, ph = 400;
  std::vector<unsigned char> rgba(static_cast<size_t>(pw * ph * 4), 255);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x)
      if (x < 6 || x >= pw - 6 || y < 6 || y >= ph - 6 || std::abs(x - 300) < 3 ||
          std::abs(y - 200) < 3)
        for (int c = 0; c < 3; ++c) rgba[static_cast<size_t>((y * pw + x) * 4 + c)] = 0;
  ASSERT_TRUE(render::write_png(picture.string(), pw, ph, rgba.data()));
  const std::filesystem::path dialog = h.data_home() / "dialog.sh";
  std::ofstream(dialog) << "#!/bin/sh\nprintf '%s\\n' '" << picture.string() << "'\n";
  chmod(dialog.c_str(), 0755);
  setenv("KORVANE_FILE_DIALOG", dialog.c_str(), 1);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  unsetenv("KORVANE_FILE_DIALOG");
  // The floor-plan button places the picture (10 m wide, centred on the origin).
  h.click(std::max(width, 1028) - 13 * 39 - 46 + 19, 23);
  ASSERT_TRUE(h.wait_for("trace: edit floor plan placed", 15s)) << h.output();
  enter_plan();
  // The third floor is empty; the floor button chooses it in the plan view.
  {
    const int before = h.count("trace: plan floor 3");
    h.click(std::max(width, 1028) - 6 * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: plan floor 3", 10s, before)) << h.output();
  }
  // Scale: the picture's two outer corners along its bottom edge are 12 m apart.
  key_and_wait("k", "trace: plan tool scale");
  click_at(-5 + 10 * 3.0 / 600, -5 * 400.0 / 600 + 10 * 3.0 / 600, "trace: plan scale point");
  click_at(5 - 10 * 3.0 / 600, -5 * 400.0 / 600 + 10 * 3.0 / 600, "trace: plan scale point");
  ASSERT_TRUE(h.wait_for("trace: dialog input", 10s)) << h.output();
  h.type("1200");
  key_and_wait("Return", "trace: plan floorplan scaled");

  // The outer walls, one closed chain: four clicks and a click on the first corner.
  key_and_wait("l", "trace: plan tool wall");
  for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {12, 0}, {12, 8}, {0, 8}})
    click_at(x, y, "trace: plan point");
  click_at(0, 0, "trace: plan chain 4 walls closed");
  // The partitions: the next wall type; each from wall to wall, ended with Enter.
  key_and_wait("Tab", "trace: plan wall type 1");
  const std::vector<std::vector<std::pair<double, double>>> partitions = {
      {{6, 0}, {6, 8}}, {{0, 4}, {6, 4}}, {{6, 4}, {12, 4}}};
  for (const auto& chain : partitions) {
    for (auto [x, y] : chain) click_at(x, y, "trace: plan point");
    key_and_wait("Return", "trace: plan chain 1 walls");
  }
  // Two doors in the east-west partitions and a window in the south wall.
  key_and_wait("o", "trace: plan tool opening");
  click_at(3, 4, "trace: plan opening");
  click_at(9, 4, "trace: plan opening");
  key_and_wait("Tab", "trace: plan opening type 1");
  click_at(3, 0, "trace: plan opening");
  key_and_wait("Escape", "trace: plan tool none");

  // The picture: walls where the transform puts them, in their materials' colours, north up.
  h.hover(5, height - 5);
  ASSERT_TRUE(h.wait_idle());
  const Screenshot shot = h.screenshot();
  keep_shot(shot, "plan_office");
  ASSERT_FALSE(shot.empty());
  struct Probe {
    double x, y;
    int r, g, b;  // the colour at that point
    const char* what;
  } probes[] = {
      {12, 2, 107, 107, 112, "east outer wall (concrete)"},
      {2, 8, 107, 107, 112, "north outer wall (concrete)"},
      {9, 0, 107, 107, 112, "south outer wall (concrete)"},
      {6, 2, 199, 168, 117, "partition (plasterboard)"},
      {10, 4, 199, 168, 117, "east partition"},
      {3, 6.5, 247, 247, 242, "a room: paper"},
      {9, 2.5, 247, 247, 242, "another room"},
  };
  for (const Probe& p : probes) {
    const double share =
        shot.share_near(px(p.x), py(p.y), px(p.x) + 1, py(p.y) + 1, static_cast<uint8_t>(p.r),
                        static_cast<uint8_t>(p.g), static_cast<uint8_t>(p.b), 24);
    EXPECT_EQ(share, 1.0) << p.what << " at pixel " << px(p.x) << "," << py(p.y);
  }
  quit();

  // The scene file: exactly these walls on the third floor (index 2), 6 m up, 2.75 m high.
  const std::vector<Element> all = elements(read_file(scene_file(h)));
  std::vector<Element> walls, infills, plans;
  for (const Element& e : all) {
    if (e.kind == "floorplan") plans.push_back(e);
    if (e.floor != 2) continue;
    (e.kind == "wall" ? walls : infills).push_back(e);
  }
  const double t = 0.3, p = 0.125;
  const std::vector<ExpectedWall> expected = {
      {0.15, 0, 12.15, 0, t, {0, 0}},      {12, 0.15, 12, 8.15, t, {0, 0}},
      {11.85, 8, -0.15, 8, t, {0, 0}},     {0, 7.85, 0, -0.15, t, {0, 0}},
      {6, 0.15, 6, 7.85, p, {1, 1}},       {0.15, 4, 6 - p / 2, 4, p, {1, 1}},
      {6 + p / 2, 4, 11.85, 4, p, {1, 1}},
  };
  ASSERT_EQ(walls.size(), expected.size()) << read_file(scene_file(h));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("wall " + std::to_string(i));
    expect_wall(walls[i], expected[i], 6.0, 2.75);
  }
  // The openings: doors 0.9 x 2.1 at the floor centred at x = 3 and 9, a window 1.2 x 1.2 at a
  // 0.9 m sill centred at x = 3; each filled with its door leaf or glass.
  ASSERT_EQ(walls[5].holes.size(), 1u);
  ASSERT_EQ(walls[6].holes.size(), 1u);
  ASSERT_EQ(walls[0].holes.size(), 1u);
  const struct {
    const Element* wall;
    double centre, width, height, sill;
  } holes[] = {
      {&walls[5], 3, 0.9, 2.1, 0}, {&walls[6], 9, 0.9, 2.1, 0}, {&walls[0], 3, 1.2, 1.2, 0.9}};
  for (const auto& hole : holes) {
    const std::vector<double>& v = hole.wall->holes[0];
    EXPECT_NEAR(v[0], hole.width, 1e-6);
    EXPECT_NEAR(v[1], hole.height, 1e-6);
    EXPECT_NEAR(hole.wall->translation[0] + v[3] + hole.width / 2, hole.centre, 0.01);
    EXPECT_NEAR(v[4], hole.sill, 1e-6);
  }
  ASSERT_EQ(infills.size(), 3u);
  EXPECT_EQ(infills[0].kind, "door");
  EXPECT_EQ(infills[0].material, (std::vector<double>{3, 2}));
  EXPECT_EQ(infills[2].kind, "window");
  EXPECT_EQ(infills[2].material, (std::vector<double>{4, 0}));
  EXPECT_NEAR(infills[2].translation[2], 6.9, 1e-6);
  // The floor plan was scaled by 12 m over the distance of the two clicked points.
  std::vector<double> points;
  const std::regex point("trace: plan scale point ([-0-9.]+) ([-0-9.]+)");
  const std::string out = h.output();
  for (auto it = std::sregex_iterator(out.begin(), out.end(), point); it != std::sregex_iterator();
       ++it) {
    points.push_back(std::stod((*it)[1].str()));
    points.push_back(std::stod((*it)[2].str()));
  }
  ASSERT_EQ(points.size(), 4u);
  const double drawn = std::hypot(points[2] - points[0], points[3] - points[1]);
  EXPECT_NEAR(drawn, 9.9, 0.1);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_NEAR(plans[0].dimension[0], 10 * 12 / drawn, 0.002);

  // The sample's prediction runs on the building as drawn.
  const RunResult tool =
      h.run_tool({std::string(KORVANE_RUNTIME_DIR) + "/korvane-cli", "predict", "--project", "0",
                  "--user-folder", h.user_folder().string(), "--method", "mwm", "--ppm", "2"},
                 240s);
  EXPECT_EQ(tool.exit_code, 0) << tool.out << tool.err;
}

TEST_F(PlanView, DraggedTypedAndUndoneEditsAndLeavingRestoresTheCamera) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  const int cameras = h.count("eye = [");
  h.key("c");
  ASSERT_TRUE(h.wait_for("eye = [", 10s, cameras));
  enter_plan();
  // The sample's partition at x = 6.725 ... 6.85 from y = 0.3 to 7.0, dragged 2 m east.
  const int before = h.count("trace: plan moved object");
  h.drag(px(6.79), py(3.5), px(8.79), py(3.5));
  ASSERT_TRUE(h.wait_for("trace: plan moved object", 10s, before)) << h.output();
  EXPECT_NE(h.output().find("by 2.0000 0.0000"), std::string::npos) << h.output();
  // A typed position: the start of another partition (x 13.2625, from y 0.3) to x 10 m, y 0.5 m.
  h.click(px(13.26), py(3.5));
  ASSERT_TRUE(h.wait_for("trace: select object", 10s)) << h.output();
  {
    const int dialogs = h.count("trace: dialog input");
    h.key("Return");
    ASSERT_TRUE(h.wait_for("trace: dialog input", 10s, dialogs)) << h.output();
  }
  // The field shows the start as it is ("1326.2, 30.0"): cleared first.
  for (int i = 0; i < 16; ++i) h.key("BackSpace");
  for (const char* key : {"1", "0", "0", "0", "comma", "space", "5", "0", "Return"}) h.key(key);
  ASSERT_TRUE(h.wait_for("trace: plan position of object", 10s)) << h.output();
  // A chain of two walls on the empty third floor is one undo step.
  {
    const int before = h.count("trace: plan floor 3");
    h.click(std::max(width, 1028) - 6 * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: plan floor 3", 10s, before)) << h.output();
  }
  key_and_wait("l", "trace: plan tool wall");
  for (auto [x, y] : std::vector<std::pair<double, double>>{{2, 2}, {8, 2}, {8, 6}})
    click_at(x, y, "trace: plan point");
  key_and_wait("Return", "trace: plan chain 2 walls");
  key_and_wait("Escape", "trace: plan tool none");
  key_and_wait("ctrl+z", "trace: edit undo");
  // Leaving the plan view: the 3D camera as it was.
  h.key("p");
  ASSERT_TRUE(h.wait_for("trace: plan off", 10s)) << h.output();
  h.key("c");
  ASSERT_TRUE(h.wait_for("eye = [", 10s, cameras + 2));
  const std::string out = h.output();
  const std::regex eye("eye = \\[[^\\]]*\\]");
  std::vector<std::string> eyes;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), eye); it != std::sregex_iterator();
       ++it)
    eyes.push_back(it->str());
  ASSERT_GE(eyes.size(), 2u);
  EXPECT_EQ(eyes.front(), eyes.back());
  quit();
  bool found = false;
  for (const Element& e : elements(read_file(scene_file(h)))) {
    if (e.kind == "wall" && e.floor == 0 && std::fabs(e.dimension[0] - 6.7) < 1e-6 &&
        std::fabs(e.translation[1] - 0.3) < 1e-6 && std::fabs(e.translation[0] - 8.725) < 1e-6)
      found = true;
    // Nothing stays at the old place.
    EXPECT_FALSE(e.kind == "wall" && e.floor == 0 && std::fabs(e.dimension[0] - 6.7) < 1e-6 &&
                 std::fabs(e.translation[0] - 6.725) < 1e-6);
  }
  EXPECT_TRUE(found) << read_file(scene_file(h));
  bool typed = false;
  for (const Element& e : elements(read_file(scene_file(h))))
    if (e.kind == "wall" && e.floor == 0 && std::fabs(e.dimension[0] - 6.7) < 1e-6 &&
        std::fabs(e.translation[0] - 10.0625) < 1e-6 && std::fabs(e.translation[1] - 0.5) < 1e-6)
      typed = true;
  EXPECT_TRUE(typed) << read_file(scene_file(h));
  // The undone chain left nothing on the third floor.
  for (const Element& e : elements(read_file(scene_file(h)))) EXPECT_NE(e.floor, 2);
}

// The last "<name> = [x,y,z]" line of the camera print.
bool camera_vector(const std::string& out, const std::string& name, double v[3]) {
  const size_t at = out.rfind("\n" + name + " = [");
  if (at == std::string::npos) return false;
  return std::sscanf(out.c_str() + at + 1 + name.size(), " = [%lf,%lf,%lf]", &v[0], &v[1], &v[2]) ==
         3;
}

// The camera as the C key prints it.
struct CameraPrint {
  double eye[3], W[3], U[3], V[3];
  bool read(const std::string& out) {
    return camera_vector(out, "eye", eye) && camera_vector(out, "W", W) &&
           camera_vector(out, "U", U) && camera_vector(out, "V", V);
  }
  // The window pixel at which this camera shows a world point.
  void pixel(int width, int height, const double p[3], double& x, double& y) const {
    double d[3], u2 = 0, v2 = 0, w2 = 0, du = 0, dv = 0, dw = 0;
    for (int k = 0; k < 3; ++k) d[k] = p[k] - eye[k];
    for (int k = 0; k < 3; ++k) {
      u2 += U[k] * U[k], v2 += V[k] * V[k], w2 += W[k] * W[k];
      du += d[k] * U[k], dv += d[k] * V[k], dw += d[k] * W[k];
    }
    // Scaled onto the view plane through the centre (depth |W|): fractions of U and V.
    const double scale = w2 / dw;
    x = (du * scale / u2 + 0.5) * width - 0.5;
    y = (0.5 - dv * scale / v2) * height - 0.5;
  }
};

TEST_F(PlanView, ANumberOfTheMoveGizmoDraggedIn3DMovesTheWallWithThePointer) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  enter_plan();
  // The sample's partition at x = 6.725 ... 6.85, selected in the plan. The sample keeps its
  // selection in resize mode: clicked again, the mode turns to move.
  const auto last_mode = [&] {
    const std::string out = h.output();
    const size_t at = out.rfind("trace: select object");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  for (int i = 0; i < 3 && last_mode().find(" mode 0") == std::string::npos; ++i)
    click_at(6.79, 3.5, "trace: select object");
  ASSERT_NE(last_mode().find(" mode 0"), std::string::npos) << h.output();
  key_and_wait("p", "trace: plan off");
  // Zoom to it: the flight's first frame, then its end.
  const int moving = h.count("animations 1");
  h.click(std::max(width, 1028) - 46 + 19, 23);
  ASSERT_TRUE(h.wait_for("animations 1", 10s, moving)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  struct Number {
    int label = -1, x = 0, y = 0;
    char sign = 0, axis = 0;
  };
  // One more frame with the view settled: the camera, and the number across the wall (along x)
  // where the overlay draws it.
  CameraPrint cam;
  const auto number_across = [&](Number& n) {
    const int cameras = h.count("V = [");
    h.key("c");
    ASSERT_TRUE(h.wait_for("V = [", 10s, cameras)) << h.output();
    ASSERT_TRUE(h.wait_idle());
    const std::string out = h.output();
    ASSERT_TRUE(cam.read(out)) << out;
    for (int k = 0; k < 4; ++k) {
      const std::string key = "trace: label " + std::to_string(k) + " at ";
      const size_t at = out.rfind(key);
      ASSERT_NE(at, std::string::npos) << out;
      Number m;
      ASSERT_EQ(std::sscanf(out.c_str() + at + key.size(), "%d %d clearance %c%c", &m.x, &m.y,
                            &m.sign, &m.axis),
                4)
          << out.substr(at, 80);
      m.label = k;
      if (m.axis == 'x' && m.x > 0 && m.x < width && m.y > 60 && m.y < height) n = m;
    }
    ASSERT_GE(n.label, 0) << "no number across the wall on the screen\n" << out;
  };
  Number n;
  ASSERT_NO_FATAL_FAILURE(number_across(n));
  // A click on the number without moving is still its value input; the press says which point
  // it holds.
  h.hover(n.x, n.y);
  h.click(n.x, n.y);
  ASSERT_TRUE(h.wait_for("trace: dialog input", 10s)) << h.output();
  const std::string held = "trace: edit handle " + std::to_string(n.label) + " held";
  ASSERT_TRUE(h.wait_for(held, 10s)) << h.output();
  double anchor[3];
  {
    const std::string out = h.output();
    const size_t from = out.find(") at ", out.rfind(held));
    ASSERT_NE(from, std::string::npos) << out;
    ASSERT_EQ(
        std::sscanf(out.c_str() + from, ") at %lf %lf %lf", &anchor[0], &anchor[1], &anchor[2]), 3);
  }
  key_and_wait("Escape", "trace: dialog closed");
  // The point held is where the number is drawn.
  double ax = 0, ay = 0;
  cam.pixel(width, height, anchor, ax, ay);
  EXPECT_NEAR(ax, n.x, 2.0);
  EXPECT_NEAR(ay, n.y, 2.0);
  // Dragged to where the point 1 m further along the number's direction is drawn: the wall
  // moves 1 m that way, in one step of the history, and no click comes of it.
  const double sign = n.sign == '+' ? 1 : -1;
  const double target[3] = {anchor[0] + sign * 1.0, anchor[1], anchor[2]};
  double tx = 0, ty = 0;
  cam.pixel(width, height, target, tx, ty);
  const std::string moved_line = "trace: edit handle " + std::to_string(n.label) + " moved";
  {
    const int recorded = h.count("trace: edit recorded");
    h.drag(n.x, n.y, static_cast<int>(std::lround(tx)), static_cast<int>(std::lround(ty)));
    ASSERT_TRUE(h.wait_for(moved_line, 10s)) << h.output();
    ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s, recorded)) << h.output();
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.count("trace: edit recorded"), recorded + 1);
    EXPECT_EQ(h.count("trace: dialog input"), 1);
  }
  keep_shot(h.screenshot(), "gizmo_drag_3d");
  // A second drag along the same line, then one undo: only the second drag is undone.
  Number second;
  ASSERT_NO_FATAL_FAILURE(number_across(second));
  {
    const double further[3] = {target[0] + sign * 0.5, target[1], target[2]};
    double fx = 0, fy = 0;
    cam.pixel(width, height, further, fx, fy);
    const std::string line = "trace: edit handle " + std::to_string(second.label) + " moved";
    const int moved = h.count(line);
    h.drag(second.x, second.y, static_cast<int>(std::lround(fx)),
           static_cast<int>(std::lround(fy)));
    ASSERT_TRUE(h.wait_for(line, 10s, moved)) << h.output();
  }
  key_and_wait("ctrl+z", "trace: edit undo");
  quit();
  // The partition (6.7 m long, at y 0.3, its origin corner at x 6.725) stands 1 m from where
  // it was, across its line (within a pixel's length at this zoom).
  bool found = false;
  for (const Element& e : elements(read_file(scene_file(h)))) {
    if (e.kind != "wall" || e.floor != 0 || std::fabs(e.dimension[0] - 6.7) > 1e-6 ||
        std::fabs(e.translation[1] - 0.3) > 1e-6)
      continue;
    EXPECT_GT(std::fabs(e.translation[0] - 6.725), 1e-6) << "a wall is left at the old place";
    if (std::fabs(e.translation[0] - (6.725 + sign * 1.0)) < 0.02) found = true;
  }
  EXPECT_TRUE(found) << read_file(scene_file(h));
}

// A picture of `w` x `h` pixels in one colour, with a black frame.
void write_picture(const std::filesystem::path& path, int w, int h, unsigned char grey) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w * h * 4), 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool frame = x < 4 || x >= w - 4 || y < 4 || y >= h - 4;
      for (int c = 0; c < 3; ++c) rgba[static_cast<size_t>((y * w + x) * 4 + c)] = frame ? 0 : grey;
    }
  ASSERT_TRUE(render::write_png(path.string(), w, h, rgba.data()));
}

TEST_F(PlanView, EachFloorShowsItsOwnFloorPlanPictureStoredBesideTheFirstFloors) {
  REQUIRE_DISPLAY(h);
  // The dialog program names whichever picture the test has put in "next.txt".
  const std::filesystem::path light = h.data_home() / "light.png",
                              dark = h.data_home() / "dark.png";
  ASSERT_NO_FATAL_FAILURE(write_picture(light, 400, 400, 255));
  ASSERT_NO_FATAL_FAILURE(write_picture(dark, 400, 400, 40));
  const std::filesystem::path next = h.data_home() / "next.txt";
  std::ofstream(next) << light.string() << "\n";
  const std::filesystem::path dialog = h.data_home() / "dialog.sh";
  std::ofstream(dialog) << "#!/bin/sh\ncat '" << next.string() << "'\n";
  chmod(dialog.c_str(), 0755);
  setenv("KORVANE_FILE_DIALOG", dialog.c_str(), 1);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  unsetenv("KORVANE_FILE_DIALOG");
  const int floorplan_x = std::max(width, 1028) - 13 * 39 - 46 + 19;
  // The first floor's picture from the 3D view, as ever.
  h.click(floorplan_x, 23);
  ASSERT_TRUE(h.wait_for("trace: edit floor plan placed", 15s)) << h.output();
  enter_plan();
  // The second floor has none of its own: it shows the first floor's. The floor-plan button
  // there gives it its own picture.
  const auto choose_floor = [&](int floor) {
    const std::string line = "trace: plan floor " + std::to_string(floor);
    const int before = h.count(line);
    h.click(std::max(width, 1028) - (9 - floor) * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for(line, 10s, before)) << h.output();
  };
  // The brightness of the middle of the picture on the screen (the default plan is centred on
  // the origin; the sample's building lies to the north-east of it).
  const auto picture_brightness = [&](const std::string& name) {
    h.hover(5, height - 5);
    EXPECT_TRUE(h.wait_idle());
    const Screenshot shot = h.screenshot();
    keep_shot(shot, name);
    return shot.mean_brightness(px(-4), py(-1), px(-1), py(-4));
  };
  ASSERT_NO_FATAL_FAILURE(choose_floor(2));
  const double borrowed = picture_brightness("plan_floor2_borrowed");
  std::ofstream(next) << dark.string() << "\n";
  {
    const int before = h.count("trace: edit floor plan placed");
    h.click(floorplan_x, 23);
    ASSERT_TRUE(h.wait_for("trace: edit floor plan placed", 15s, before)) << h.output();
  }
  const double own = picture_brightness("plan_floor2_own");
  ASSERT_NO_FATAL_FAILURE(choose_floor(1));
  const double first = picture_brightness("plan_floor1");
  EXPECT_GT(borrowed, own + 60) << "the second floor shows its own, dark picture";
  EXPECT_NEAR(first, borrowed, 10) << "the first floor still shows the light one";
  quit();
  // Stored: the first floor's element as ever, the second floor's with its floor, and a
  // picture file for each.
  const std::string text = read_file(scene_file(h));
  const std::vector<XmlElement> plans = xml_elements(text, {"floorplan"});
  ASSERT_EQ(plans.size(), 2u) << text;
  EXPECT_EQ(plans[0].body.find("<floor>"), std::string::npos) << plans[0].body;
  EXPECT_NE(plans[1].body.find("<floor> 1 </floor>"), std::string::npos) << plans[1].body;
  std::string stem = scene_file(h).string();
  stem = stem.substr(0, stem.size() - 4);
  EXPECT_TRUE(std::filesystem::exists(stem + "f.png"));
  EXPECT_TRUE(std::filesystem::exists(stem + "f2.png"));
  // Opened again, the second floor still shows its own picture.
  ASSERT_TRUE(start()) << h.output() << h.errors();
  enter_plan();
  ASSERT_NO_FATAL_FAILURE(choose_floor(2));
  EXPECT_NEAR(picture_brightness("plan_floor2_reopened"), own, 10);
  quit();
}

TEST_F(PlanView, ADraggedWallShowsItsClearancesAndSnapsToTheFaceOfTheNextWall) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  enter_plan();
  // The sample's partition (x 6.6 ... 6.725) held and moved to a few centimetres short of the
  // next partition's face (at x 13.2), the button still down: the clearances are drawn.
  const std::string w = std::to_string(h.window());
  const auto move_to = [&](double x, double y) {
    return std::vector<std::string>{"mousemove",           "--window", w,     std::to_string(px(x)),
                                    std::to_string(py(y)), "sleep",    "0.05"};
  };
  std::vector<std::string> argv = {"xdotool"};
  for (const auto& part : move_to(6.79, 3.5)) argv.push_back(part);
  argv.push_back("mousedown");
  argv.push_back("1");
  for (double x : {7.5, 9.0, 11.0, 12.5, 13.15})
    for (const auto& part : move_to(x, 3.5)) argv.push_back(part);
  ASSERT_EQ(h.run_tool(argv).exit_code, 0) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: plan drag in contact", 10s)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const Screenshot held = h.screenshot();
  keep_shot(held, "plan_drag_contact");
  ASSERT_EQ(h.run_tool({"xdotool", "mouseup", "1"}).exit_code, 0);
  ASSERT_TRUE(h.wait_for("trace: plan moved object", 10s)) << h.output();
  // The touching side's distance, 0, stands in green beside the faces.
  ASSERT_FALSE(held.empty());
  EXPECT_GT(
      held.share_near(px(13.2625), py(3.65) - 24, px(13.2625) + 70, py(3.65) + 2, 0, 153, 0, 60),
      0.0)
      << "no green distance at the contact";
  quit();
  // The partition (6.7 m long, at y 0.3; it stood at x 6.6 .. 6.725, its origin corner at the
  // east face) stands exactly against the face of another wall (the next partition, at x 13.2 ..
  // 13.325): its east face where that wall's west face is, the two running beside each other.
  struct Footprint {
    double x0, x1, y0, y1;
  };
  const auto footprint = [](const Element& e) {
    Footprint f{1e9, -1e9, 1e9, -1e9};
    const double c = std::cos(e.rotation[2]), sn = std::sin(e.rotation[2]);
    for (double lx : {0.0, e.dimension[0]})
      for (double ly : {0.0, e.dimension[1]}) {
        const double x = e.translation[0] + c * lx - sn * ly,
                     y = e.translation[1] + sn * lx + c * ly;
        f = {std::min(f.x0, x), std::max(f.x1, x), std::min(f.y0, y), std::max(f.y1, y)};
      }
    return f;
  };
  std::vector<Footprint> walls;
  const Element* moved = nullptr;
  const std::vector<Element> all = elements(read_file(scene_file(h)));
  for (const Element& e : all) {
    if (e.kind != "wall" || e.floor != 0) continue;
    if (std::fabs(e.dimension[0] - 6.7) < 1e-6 && std::fabs(e.translation[1] - 0.3) < 1e-6 &&
        e.translation[0] > 12 && e.translation[0] < 13.3)
      moved = &e;
    else
      walls.push_back(footprint(e));
  }
  ASSERT_NE(moved, nullptr) << read_file(scene_file(h));
  const Footprint m = footprint(*moved);
  bool touching = false;
  for (const Footprint& f : walls)
    if (std::fabs(f.x0 - m.x1) < 1e-6 && std::min(f.y1, m.y1) - std::max(f.y0, m.y0) > 1)
      touching = true;
  std::string near;
  for (const Footprint& f : walls)
    if (f.x1 > 12 && f.x0 < 15)
      near += std::to_string(f.x0) + ".." + std::to_string(f.x1) + " y " + std::to_string(f.y0) +
              ".." + std::to_string(f.y1) + "\n";
  EXPECT_TRUE(touching) << "east face at " << m.x1 << "\n" << near;
}

TEST_F(PlanView, ThePaletteChoosesWhatIsDrawnAndTheCutHeightChangesWhatIsCut) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  enter_plan();
  // The palette's row under the status line (y 76 .. 98): the wall types, then the openings,
  // where the plan view says they are.
  std::vector<int> left;
  {
    const std::string out = h.output();
    for (size_t at = out.find("trace: plan palette "); at != std::string::npos;
         at = out.find("trace: plan palette ", at + 1)) {
      int x0 = 0, x1 = 0;
      ASSERT_EQ(std::sscanf(out.c_str() + at, "trace: plan palette %d %d", &x0, &x1), 2);
      left.push_back(x0);
    }
  }
  ASSERT_EQ(left.size(), 8u) << h.output();
  h.hover(5, height - 5);
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "plan_palette");
  // The second wall type (plasterboard) starts the wall tool with it.
  {
    const int before_tool = h.count("trace: plan tool wall");
    h.click(left[1] + 20, 87);
    ASSERT_TRUE(h.wait_for("trace: plan tool wall", 10s, before_tool)) << h.output();
    ASSERT_TRUE(h.wait_for("trace: plan wall type 1", 10s)) << h.output();
  }
  // A wall on the empty third floor, then a window (the opening palette's second button) in it.
  {
    const int before_floor = h.count("trace: plan floor 3");
    h.click(std::max(width, 1028) - 6 * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: plan floor 3", 10s, before_floor)) << h.output();
  }
  click_at(2, 2, "trace: plan point");
  click_at(8, 2, "trace: plan point");
  key_and_wait("Return", "trace: plan chain 1 walls");
  h.click(left[6] + 20, 87);
  ASSERT_TRUE(h.wait_for("trace: plan opening type 1", 10s)) << h.output();
  click_at(5, 2, "trace: plan opening");
  key_and_wait("Escape", "trace: plan tool none");
  // The cut: 1.2 m at first; at 2.5 m the first floor's windows (sill 0.9 m, 1.5 m high) are no
  // longer cut, so the south wall is drawn solid where a window was.
  {
    const int before_floor = h.count("trace: plan floor 1");
    h.click(std::max(width, 1028) - 8 * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: plan floor 1", 10s, before_floor)) << h.output();
  }
  h.hover(5, height - 5);
  ASSERT_TRUE(h.wait_idle());
  const Screenshot low = h.screenshot();
  key_and_wait("h", "trace: dialog input");
  for (int i = 0; i < 8; ++i) h.key("BackSpace");
  for (const char* key : {"2", "5", "0", "Return"}) h.key(key);
  ASSERT_TRUE(h.wait_for("trace: plan cut 2.5000", 10s)) << h.output();
  read_transform();
  EXPECT_DOUBLE_EQ(view.cut, 2.5);
  h.hover(5, height - 5);
  ASSERT_TRUE(h.wait_idle());
  const Screenshot high = h.screenshot();
  keep_shot(high, "plan_cut_high");
  // The sample's first south window spans x 1.0 .. 2.8 of the 30 cm concrete wall at y 0 .. 0.3.
  const int wx = px(1.9), wy = py(0.15);
  EXPECT_LT(low.share_near(wx - 1, wy - 1, wx + 2, wy + 2, 107, 107, 112, 24), 0.5)
      << "the window is cut at 1.2 m";
  EXPECT_EQ(high.share_near(wx - 1, wy - 1, wx + 2, wy + 2, 107, 107, 112, 24), 1.0)
      << "no window at 2.5 m";
  quit();
  // The wall is plasterboard (material 1 1) and its opening a window: 1.2 x 1.2 m at a 0.9 m
  // sill, with its glass.
  std::vector<Element> third;
  for (const Element& e : elements(read_file(scene_file(h))))
    if (e.floor == 2) third.push_back(e);
  ASSERT_EQ(third.size(), 2u) << read_file(scene_file(h));
  EXPECT_EQ(third[0].kind, "wall");
  EXPECT_EQ(third[0].material, (std::vector<double>{1, 1}));
  ASSERT_EQ(third[0].holes.size(), 1u);
  EXPECT_NEAR(third[0].holes[0][0], 1.2, 1e-9);
  EXPECT_NEAR(third[0].holes[0][1], 1.2, 1e-9);
  EXPECT_NEAR(third[0].holes[0][4], 0.9, 1e-9);
  EXPECT_EQ(third[1].kind, "window");
}

// A w x h JPEG whose left half is black and right half white.
void write_jpeg(const std::string& path, int w, int h) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 3; ++c) row[static_cast<size_t>(x * 3 + c)] = x < w / 2 ? 0 : 255;
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// A one-page PDF of 200 x 100 points, white with a black square of 50 points at its top left.
void write_pdf(const std::string& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, 50, 50);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The world corners of the floor plan of a scene file's element: local (0,0,0), (X,0,0),
// (X,0,Z), (0,0,Z) under T(translation) Rx Ry Rz.
std::vector<std::pair<double, double>> plan_corners(const Element& e) {
  const double ax = e.rotation[0], ay = e.rotation[1], az = e.rotation[2];
  const auto rotate = [&](double p[3]) {
    double x = p[0], y = p[1], z = p[2];
    // Rz first, then Ry, then Rx (T Rx Ry Rz applied to a column vector).
    double x1 = x * std::cos(az) - y * std::sin(az), y1 = x * std::sin(az) + y * std::cos(az);
    x = x1, y = y1;
    double x2 = x * std::cos(ay) + z * std::sin(ay), z2 = -x * std::sin(ay) + z * std::cos(ay);
    x = x2, z = z2;
    double y3 = y * std::cos(ax) - z * std::sin(ax), z3 = y * std::sin(ax) + z * std::cos(ax);
    p[0] = x, p[1] = y3, p[2] = z3;
  };
  std::vector<std::pair<double, double>> out;
  const double X = e.dimension[0], Z = e.dimension[2];
  for (const auto& [lx, lz] :
       std::vector<std::pair<double, double>>{{0, 0}, {X, 0}, {X, Z}, {0, Z}}) {
    double p[3] = {lx, 0, lz};
    rotate(p);
    out.push_back({p[0] + e.translation[0], p[1] + e.translation[1]});
  }
  return out;
}

TEST_F(PlanView, JpegAndPdfFloorPlansTurnedPlacedAndATypedLength) {
  REQUIRE_DISPLAY(h);
  const std::filesystem::path jpeg = h.data_home() / "plan.jpg", pdf = h.data_home() / "plan.pdf";
  ASSERT_NO_FATAL_FAILURE(write_jpeg(jpeg.string(), 400, 200));
  write_pdf(pdf.string());
  const std::filesystem::path next = h.data_home() / "next.txt";
  std::ofstream(next) << jpeg.string() << "\n";
  const std::filesystem::path dialog = h.data_home() / "dialog.sh";
  std::ofstream(dialog) << "#!/bin/sh\ncat '" << next.string() << "'\n";
  chmod(dialog.c_str(), 0755);
  setenv("KORVANE_FILE_DIALOG", dialog.c_str(), 1);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  const int floorplan_x = std::max(width, 1028) - 13 * 39 - 46 + 19;
  // The JPEG from the 3D view's button: 2:1, so the default 10 m plan becomes 10 x 5 m.
  h.click(floorplan_x, 23);
  ASSERT_TRUE(h.wait_for("trace: edit floor plan placed", 15s)) << h.output();
  enter_plan();
  // G, then a click on the picture 1 m in from its south-west corner (-5, -2.5): that point goes
  // to x 0, y 0.
  key_and_wait("g", "trace: plan tool origin");
  click_at(-4, -1.5, "trace: plan floorplan origin");
  // The second floor's picture is the PDF's first page.
  {
    const int before = h.count("trace: plan floor 2");
    h.click(std::max(width, 1028) - 7 * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: plan floor 2", 10s, before)) << h.output();
  }
  std::ofstream(next) << pdf.string() << "\n";
  {
    const int before = h.count("trace: edit floor plan placed");
    h.click(floorplan_x, 23);
    ASSERT_TRUE(h.wait_for("trace: edit floor plan placed", 15s, before)) << h.output();
  }
  // A wall of a typed length on the empty third floor: a click, the pointer eastwards, 350 and
  // Enter set the corner 3.5 m on; Enter again ends the chain.
  {
    const int before = h.count("trace: plan floor 3");
    h.click(std::max(width, 1028) - 6 * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: plan floor 3", 10s, before)) << h.output();
  }
  key_and_wait("l", "trace: plan tool wall");
  click_at(2, 2, "trace: plan point");
  h.hover(px(4.2), py(2.1));
  for (const char* key : {"3", "5", "0"}) h.key(key);
  key_and_wait("Return", "trace: plan point");
  key_and_wait("Return", "trace: plan chain 1 walls");
  key_and_wait("Escape", "trace: plan tool none");
  quit();
  const std::vector<Element> first_run = elements(read_file(scene_file(h)));
  // Opened again: R turns the first floor's picture a quarter turn about its centre.
  ASSERT_TRUE(start()) << h.output() << h.errors();
  unsetenv("KORVANE_FILE_DIALOG");
  enter_plan();
  key_and_wait("r", "trace: plan floorplan turned");
  quit();
  const std::vector<Element> second_run = elements(read_file(scene_file(h)));

  std::vector<const Element*> plans, turned;
  for (const Element& e : first_run)
    if (e.kind == "floorplan") plans.push_back(&e);
  for (const Element& e : second_run)
    if (e.kind == "floorplan") turned.push_back(&e);
  ASSERT_EQ(plans.size(), 2u);
  ASSERT_EQ(turned.size(), 2u);
  // The JPEG's plan: 10 x 5 m, its picture point (-4, -1.5) moved to the origin, so its corners
  // run from (-1, -1) to (9, 4).
  EXPECT_NEAR(plans[0]->dimension[0], 10, 1e-6);
  EXPECT_NEAR(plans[0]->dimension[2], 5, 1e-6);
  double lo_x = 1e9, lo_y = 1e9, hi_x = -1e9, hi_y = -1e9;
  for (auto [x, y] : plan_corners(*plans[0]))
    lo_x = std::min(lo_x, x), lo_y = std::min(lo_y, y), hi_x = std::max(hi_x, x),
    hi_y = std::max(hi_y, y);
  EXPECT_NEAR(lo_x, -1, 0.03);  // the click lands on a pixel: within one pixel's length
  EXPECT_NEAR(lo_y, -1, 0.03);
  EXPECT_NEAR(hi_x - lo_x, 10, 1e-6);
  EXPECT_NEAR(hi_y - lo_y, 5, 1e-6);
  // The PDF's plan: the second floor's (floor tag 1), 2:1 as its page.
  EXPECT_NE(
      xml_elements(read_file(scene_file(h)), {"floorplan"}).at(1).body.find("<floor> 1 </floor>"),
      std::string::npos);
  EXPECT_NEAR(plans[1]->dimension[0] / plans[1]->dimension[2], 2.0, 0.02);
  // Its picture: grey with alpha 150, the page's black square at the top left.
  {
    std::string stem = scene_file(h).string();
    stem = stem.substr(0, stem.size() - 4);
    int w = 0, hh = 0;
    GLenum internal = 0, format = 0;
    unsigned char* pixels = nullptr;
    ASSERT_TRUE(render::read_png(stem + "f2.png", w, hh, internal, format, pixels));
    EXPECT_NEAR(static_cast<double>(w) / hh, 2.0, 0.02);
    // Rows bottom first: the top-left square is at the last rows' start.
    const unsigned char* dark = pixels + (static_cast<size_t>(hh - 1 - hh / 8) * w + w / 16) * 4;
    const unsigned char* light = pixels + (static_cast<size_t>(hh / 4) * w + w * 3 / 4) * 4;
    EXPECT_LT(dark[0], 40);
    EXPECT_GT(light[0], 150);
    EXPECT_EQ(dark[3], 150);
    std::free(pixels);
  }
  // R: the same centre, the corners a quarter turn counter-clockwise about it.
  const auto before = plan_corners(*plans[0]);
  const auto after = plan_corners(*turned[0]);
  const double cx = (lo_x + hi_x) / 2, cy = (lo_y + hi_y) / 2;
  for (size_t k = 0; k < 4; ++k) {
    const double x = before[k].first - cx, y = before[k].second - cy;
    EXPECT_NEAR(after[k].first, cx - y, 1e-6) << "corner " << k;
    EXPECT_NEAR(after[k].second, cy + x, 1e-6) << "corner " << k;
  }
  // The typed length: one wall, exactly 3.5 m long, eastwards from (2, 2).
  std::vector<const Element*> third;
  for (const Element& e : first_run)
    if (e.kind == "wall" && e.floor == 2) third.push_back(&e);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_NEAR(third[0]->dimension[0], 3.5, 1e-9);
  EXPECT_NEAR(third[0]->rotation[2], 0.0, 1e-9);
}

TEST_F(PlanView, TheRoomToolMakesFourWallsFromTwoCornersInOneUndoStep) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  enter_plan();
  {
    const int before = h.count("trace: plan floor 3");
    h.click(std::max(width, 1028) - 6 * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: plan floor 3", 10s, before)) << h.output();
  }
  // Two rooms of outer concrete: the first undone, the second kept.
  key_and_wait("b", "trace: plan tool room");
  click_at(2, 2, "trace: plan room corner");
  click_at(6, 5, "trace: plan chain 4 walls closed");
  key_and_wait("ctrl+z", "trace: edit undo");
  click_at(2, 2, "trace: plan room corner");
  h.hover(px(4), py(3));
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "plan_room_band");
  click_at(6, 5, "trace: plan chain 4 walls closed");
  key_and_wait("Escape", "trace: plan tool none");
  quit();
  std::vector<Element> walls;
  for (const Element& e : elements(read_file(scene_file(h))))
    if (e.floor == 2) walls.push_back(e);
  // Butt joints, as a closed chain drawn with the wall tool has them.
  const double t = 0.3;
  const std::vector<ExpectedWall> expected = {
      {2.15, 2, 6.15, 2, t, {0, 0}},
      {6, 2.15, 6, 5.15, t, {0, 0}},
      {5.85, 5, 1.85, 5, t, {0, 0}},
      {2, 4.85, 2, 1.85, t, {0, 0}},
  };
  ASSERT_EQ(walls.size(), expected.size()) << read_file(scene_file(h));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("wall " + std::to_string(i));
    expect_wall(walls[i], expected[i], 6.0, 2.75);
  }
}

}  // namespace
}  // namespace korvane::test
