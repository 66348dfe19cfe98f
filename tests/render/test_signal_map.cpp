// The signal map: its range rule and keys, the fixed-point encoding, the legend and panel
// texts (plain arithmetic), and the GL passes through an off-screen context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/signal.h"
#include "render/gl_test_context.h"
#include "render/image.h"
#include "render/signal_gl.h"
#include "render/signal_map.h"

namespace korvane::render {
namespace {

using test::GLTest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(SignalRangeTest, NormalisesToFifteenWholeDbLevels) {
  const struct {
    double min_db, max_db;
    double first, last;
  } cases[] = {
      {0, 0, 0, 14},         // empty range: widened to 15 levels from 0
      {40, 120, 45, 115},    // 16 bands of 5 dB already
      {120, 40, 45, 115},    // ends swapped
      {100, 200, 106, 130},  // the last level clamped to 130
      {125, 135, 116, 130},  // too narrow and too high
      {-10, 5, 0, 14},       // the first level never below 0
      {47.5, 120, 52, 115},
  };
  for (const auto& c : cases) {
    const SignalRange r = signal_range(c.min_db, c.max_db);
    EXPECT_NEAR(r.first(), c.first, 1e-9) << c.min_db << " .. " << c.max_db;
    EXPECT_NEAR(r.last(), c.last, 1e-9) << c.min_db << " .. " << c.max_db;
    const double step = (c.last - c.first) / 14;
    EXPECT_NEAR(r.low, c.first - step, 1e-9);
    EXPECT_NEAR(r.high, c.last + step, 1e-9);
  }
  // The edge case of an empty range exactly: step 1, low -1, high 15.
  EXPECT_DOUBLE_EQ(signal_range(0, 0).low, -1.0);
  EXPECT_DOUBLE_EQ(signal_range(0, 0).high, 15.0);
}

TEST(SignalRangeTest, KeysMoveOneEndWithinTheLimits) {
  const SignalRange start = signal_range(40, 120);  // levels 45 .. 115
  const struct {
    bool raise, adjust_low;
    double x;
    double first, last;
  } cases[] = {
      {true, false, 10, 45, 125},  {true, false, 30, 45, 130},  // capped at 130
      {true, true, 10, 55, 115},   {true, true, 80, 101, 115},  // at least 14 below the last
      {false, true, 10, 35, 115},  {false, true, 60, 0, 115},   // never below 0
      {false, false, 10, 45, 105}, {false, false, 80, 45, 59},  // at least 14 above the first
  };
  for (const auto& c : cases) {
    const SignalRange r =
        c.raise ? raise_range(start, c.adjust_low, c.x) : lower_range(start, c.adjust_low, c.x);
    EXPECT_NEAR(r.first(), c.first, 1e-9) << c.raise << c.adjust_low << c.x;
    EXPECT_NEAR(r.last(), c.last, 1e-9) << c.raise << c.adjust_low << c.x;
  }
}

TEST(SignalEncodingTest, FixedPointTexelsRoundTrip) {
  // 1000 dB is exactly 2^30: R = 0x40, the rest 0.
  EXPECT_EQ(loss_texel(1000.0), (std::array<uint8_t, 4>{0x40, 0, 0, 0}));
  EXPECT_EQ(encode_loss(-3.0), 0u);
  EXPECT_EQ(encode_loss(std::nan("")), 0u);
  EXPECT_EQ(encode_loss(1e9), 0xffffffffu);
  for (double v : {0.0, 0.04, 47.5, 99.123456, 120.0, 999.9}) {
    const auto t = loss_texel(v);
    EXPECT_NEAR(texel_loss(t.data()), v, 1e-6) << v;
    EXPECT_LE(texel_loss(t.data()), v) << "truncates";
  }
}

TEST(SignalEncodingTest, PaletteEntriesOfLosses) {
  const SignalRange r = signal_range(40, 120);
  const struct {
    double db;
    int entry;
  } cases[] = {{30, 255}, {40, 255}, {80, 128}, {100, 64}, {120, 0}, {1000, 0}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(palette_entry(c.db, r), c.entry) << c.db;
  // Black through red and yellow to white.
  EXPECT_EQ(signal_palette()[0], (std::array<uint8_t, 3>{3, 0, 0}));
  EXPECT_EQ(signal_palette()[95], (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(signal_palette()[191], (std::array<uint8_t, 3>{255, 255, 0}));
  EXPECT_EQ(signal_palette()[255], (std::array<uint8_t, 3>{255, 255, 255}));
}

TEST(SignalUpsamplingTest, StepsKeepBothSidesWithin2048) {
  const struct {
    int32_t numx, numy;
    int steps;
  } cases[] = {{1, 1, 11},      {263, 263, 2}, {100, 20, 4}, {2048, 1, 0},
               {1025, 1025, 0}, {3000, 4, 0},  {0, 5, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(upsampling_steps(c.numx, c.numy), c.steps) << c.numx << " x " << c.numy;
  }
}

// A grid above the texture limit is shown as the means of blocks of points;
// the no-signal value counts only where a whole block has no signal.
TEST(SignalDisplayMapTest, LargeGridsAreShownAsBlockMeans) {
  const double N = kNoSignalDb;
  struct Case {
    const char* name;
    int32_t numx, numy, limit;
    std::vector<double> values;
    int32_t shown_x, shown_y, factor;
    std::vector<double> shown;
  } cases[] = {
      {"within the limit", 2, 2, 2, {1, 2, 3, N}, 2, 2, 1, {1, 2, 3, N}},
      {"one side over it", 3, 1, 2, {10, 20, 40}, 2, 1, 2, {15, 40}},
      {"blocks of 3, the last ones smaller",
       5,
       4,
       2,
       // rows, x fastest
       {1, 2, 3, 4, 5,  //
        N, N, N, 6, N,  //
        N, N, N, N, N,  //
        7, N, N, N, N},
       2,
       2,
       3,
       {2, 5, 7, N}},
      {"no signal anywhere", 4, 4, 3, std::vector<double>(16, N), 2, 2, 2, {N, N, N, N}},
  };
  for (const Case& c : cases) {
    const DisplayMap d = display_map(c.values, c.numx, c.numy, c.limit);
    EXPECT_EQ(d.numx, c.shown_x) << c.name;
    EXPECT_EQ(d.numy, c.shown_y) << c.name;
    EXPECT_EQ(d.factor, c.factor) << c.name;
    EXPECT_EQ(d.values, c.shown) << c.name;
  }
  // The real limit: a 3463-point side needs blocks of 2.
  const DisplayMap big = display_map(std::vector<double>(3463 * 3, 50.0), 3463, 3);
  EXPECT_EQ(big.numx, 1732);
  EXPECT_EQ(big.numy, 2);
  EXPECT_LE(big.numx, kMapTextureLimit);
}

TEST(SignalLegendTest, LabelsPrintLevelsWithZeroBelowAHalfTenth) {
  const SignalRange r = signal_range(0, 0);
  EXPECT_EQ(legend_label(r, 0), "0.0");
  EXPECT_EQ(legend_label(r, 14), "14.0");
  const SignalRange tiny{-0.96, 15.04};  // level 1 = 0.04
  EXPECT_EQ(legend_label(tiny, 0), "0.0");
  const SignalRange below{-1.04, 14.96};  // level 1 = -0.04: no "-0.0"
  EXPECT_EQ(legend_label(below, 0), "0.0");
  const SignalRange above{-0.94, 15.06};  // level 1 = 0.06
  EXPECT_EQ(legend_label(above, 0), "0.1");
  EXPECT_EQ(legend_label(signal_range(40, 120), 7), "80.0");
}

TEST(SignalLegendTest, SwatchesTileTheWidthAndKeepTheRightEnd) {
  // A wide window: labels 23 pixels in from either side, the swatches touching.
  EXPECT_DOUBLE_EQ(legend_swatch(1546, 0).first, 23.0);
  EXPECT_DOUBLE_EQ(legend_swatch(1546, 15).second, 1546 - 23.0);
  for (int i = 1; i < 16; ++i) {
    EXPECT_DOUBLE_EQ(legend_swatch(1546, i).first, legend_swatch(1546, i - 1).second);
  }
  EXPECT_DOUBLE_EQ(legend_label_centre(1546, 0), 73.0);
  // A narrow one: 64 pixels apart, the left end off the window.
  EXPECT_DOUBLE_EQ(legend_label_centre(600, 14) - legend_label_centre(600, 13), 64.0);
  EXPECT_LT(legend_swatch(600, 0).first, 0.0);
  EXPECT_DOUBLE_EQ(legend_swatch(600, 15).second, 577.0);
}

TEST(SignalPanelTest, RayCountLines) {
  const struct {
    Method method;
    int32_t depth, steps, step_depth;
    const char* line;
  } cases[] = {
      {Method::kRtx, 16, 0, 0, "No of rays: 43G"},
      {Method::kRtx, 12, 0, 0, "No of rays: 168M"},
      {Method::kRtx, 9, 0, 0, "No of rays: 3M"},
      {Method::kRtx, 14, 0, 0, "No of rays: 3G"},
      {Method::kRandom, 0, 16, 6, "No of rays: 655392"},
      {Method::kRtx, 3, 0, 0, "No of rays: 642"},
      {Method::kRandom, 0, 1, 9, "No of rays: 3M"},
  };
  for (const auto& c : cases) {
    ResultHeader h;
    h.method = c.method;
    h.icosahedron_depth = c.depth;
    h.random_steps = c.steps;
    h.random_step_depth = c.step_depth;
    EXPECT_EQ(ray_count_line(ray_count(h)), c.line);
  }
}

TEST(SignalPanelTest, DisplayAnglesOfAntennaOrientations) {
  const double deg = std::numbers::pi / 180;
  const struct {
    Vector3d orientation;
    std::array<double, 3> shown;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{30 * deg, 0, 0}, {30, 0, 0}},
      {{0, 0, 90 * deg}, {180, 0, 90}},
  };
  for (const auto& c : cases) {
    const auto a = display_angles(c.orientation);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(a[i], c.shown[i]) << i;
  }
}

Snapshot panel_snapshot(Method method) {
  Snapshot s;
  s.description = "office";
  s.date = "15 Dec 2026 09:41 AM";
  s.method = method;
  s.wavelength = 0.29979247 / 2.4;
  s.depth = 4;
  s.power_limit = 120;
  s.isotropic = 0;
  s.rx_area_dimension[0] = 10.0;
  s.rx_area_dimension[1] = 8.0;
  s.numx = 100;
  s.numy = 80;
  s.tx_position = {1, 1, 2.5};
  s.rx_position = {2, 2, 1.0};
  s.surfaces = 321;
  s.interactions = 12345;
  s.max_taps = 40000;
  s.bloom_m = 95852;
  s.bloom_k = 14;
  s.icosahedron_depth = 12;
  s.min_db_loss = 41.25;
  s.max_db_loss = 118.0;
  s.power = 0.1;
  s.ray_time = 3725.9;
  s.mwm_time = 2.0;
  s.preproc_time = 1.5;
  s.gpu_time = 60.0;
  s.update_derived();
  return s;
}

TEST(SignalPanelTest, LocalAndRemoteLines) {
  const auto local = info_panel_lines(panel_snapshot(Method::kLocal), false);
  ASSERT_EQ(local.size(), 19u);
  EXPECT_EQ(local[2], "Algorithm: MI");
  EXPECT_EQ(local[3], "Frequency: 2.40 GHz (2.4 GHz band)");
  // Layered walls and losses by material are named after the depth when chosen.
  Snapshot layered = panel_snapshot(Method::kLocal);
  layered.wall_model = kWallsLayered;
  layered.mwm_losses = kMwmLossesMaterials;
  const auto chosen = info_panel_lines(layered, false);
  ASSERT_EQ(chosen.size(), local.size() + 2);
  EXPECT_EQ(chosen[5], "Walls: layered");
  EXPECT_EQ(chosen[6], "MWM losses: by material");
  EXPECT_EQ(chosen[7], local[5]);
  EXPECT_EQ(local[6], "Antenna type: dipole");
  EXPECT_EQ(local[9], "Rx plane: 10.000 m x 8.000 m");
  EXPECT_EQ(local[10], "Tx to Rx plane: 1.500 m");
  EXPECT_EQ(local[11], "Rx density: 10 /m");
  EXPECT_EQ(local[12], "Evaluation points: 8000");
  EXPECT_EQ(local[13], "Scene surfaces: 321");
  EXPECT_EQ(local[14], "Interactions: 12345");
  EXPECT_EQ(local[15], "Min loss: 41.2 dB");
  EXPECT_EQ(local[17], "Tx power: 100 mW");
  EXPECT_EQ(local[18], "Prediction time: 01:02:05");

  const auto remote = info_panel_lines(panel_snapshot(Method::kRtx), true);
  ASSERT_EQ(remote.size(), 25u);
  EXPECT_EQ(remote[2], "Algorithm: RTX");
  EXPECT_EQ(remote[9], "Rx plane: 32'9.7\" x 26'3.0\"");
  EXPECT_EQ(remote[10], "Tx to Rx plane: 4'11.1\"");
  EXPECT_EQ(remote[11], "Rx density: 3 /foot");
  EXPECT_EQ(remote[14], "Diffraction: off");
  EXPECT_EQ(remote[16], "No of rays: 168M");
  // (95852 / 8) * 8000 / 2^20 = 91 with a 64-bit product.
  EXPECT_EQ(remote[20], "Bloom mem: 91 Mbyte");
  EXPECT_EQ(remote[24], "Prediction time: 00:01:01");
}

// ---- GL passes ----

class SignalGLTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    CaptureStderr();  // programs of other renderers are not shipped with this layer
    load_program_table(shader_folder(), programs_);
    GetCapturedStderr();
    make_shared_arrays(arrays_);
    context_.programs = &programs_;
    context_.arrays = &arrays_;
  }
  void TearDown() override {
    delete_shared_arrays(arrays_);
    delete_programs(programs_);
    GLTest::TearDown();
  }

  Snapshot grid(int32_t numx, int32_t numy, double min_db, double max_db) {
    Snapshot s;
    s.numx = numx;
    s.numy = numy;
    s.rx_area_dimension[0] = numx;
    s.rx_area_dimension[1] = numy;
    s.rx_area_translation = {10, 20, 1};
    s.min_db = min_db;
    s.max_db = max_db;
    s.update_derived();
    return s;
  }

  ProgramTable programs_;
  SharedArrays arrays_;
  SignalGLContext context_;
};

TEST_F(SignalGLTest, OneCellGridIsUpsampledElevenTimes) {
  Snapshot s = grid(1, 1, 0, 0);
  SignalGL map(context_, s, {63.25}, false);
  ASSERT_TRUE(map.valid());
  EXPECT_EQ(map.upsampling(), 11);
  EXPECT_EQ(map.width(), 2048);
  EXPECT_EQ(map.height(), 2048);
  // A constant field stays constant through every step.
  const auto data = map.read_data();
  for (size_t i : {size_t{0}, size_t{2048 * 1024 + 1000}, data.size() / 4 - 1}) {
    EXPECT_NEAR(texel_loss(&data[4 * i]), 63.25, 1e-3) << i;
  }
  // min_db = max_db = 0: 15 levels from 0 to 14.
  EXPECT_DOUBLE_EQ(map.range().low, -1.0);
  EXPECT_DOUBLE_EQ(map.range().high, 15.0);
}

TEST_F(SignalGLTest, UpsamplingInterpolatesBetweenCellCentres) {
  // A ramp along x: 40, 60, 80, 100 dB in every row of a 4 x 2 grid.
  Snapshot s = grid(4, 2, 40, 100);
  std::vector<double> values = {40, 60, 80, 100, 40, 60, 80, 100};
  SignalGL map(context_, s, values, false);
  ASSERT_TRUE(map.valid());
  EXPECT_EQ(map.upsampling(), 9);
  ASSERT_EQ(map.width(), 2048);
  ASSERT_EQ(map.height(), 1024);
  const auto data = map.read_data();
  auto at = [&](int x, int y) {
    return texel_loss(&data[4 * (static_cast<size_t>(y) * 2048 + x)]);
  };
  // Cell centres keep their values; the middle between cells 1 and 2 lies half-way.
  EXPECT_NEAR(at(256 + 512, 500), 60.0, 0.3);
  EXPECT_NEAR(at(1024, 500), 70.0, 0.3);
  // The border cells lean a little towards their inner neighbours.
  EXPECT_NEAR(at(0, 0), 40.0, 2.0);
  EXPECT_NEAR(at(2047, 1023), 100.0, 2.0);
  // Rising along x, the same in every row.
  for (int x = 1; x < 2048; x += 97) EXPECT_GE(at(x, 300), at(x - 1, 300) - 1e-3);
  EXPECT_NEAR(at(700, 0), at(700, 1023), 1e-3);
}

TEST_F(SignalGLTest, PaletteColoursLowLossBrightAndHighLossDark) {
  Snapshot s = grid(5, 1, 40, 120);  // low 40, high 120, 5 dB per band
  SignalGL map(context_, s, {30, 80, 80, 80, 1000}, false);
  ASSERT_TRUE(map.valid());
  EXPECT_EQ(map.legend_colours()[0][0], signal_palette()[240][0] / 255.0f);
  const auto colour = map.read_color();
  const int w = map.width();
  auto expect_entry = [&](int x, int entry) {
    const uint8_t* t = &colour[4 * (static_cast<size_t>(100) * w + x)];
    const auto& p = signal_palette()[entry];
    EXPECT_EQ(t[0], p[0]) << x;
    EXPECT_EQ(t[1], p[1]) << x;
    EXPECT_EQ(t[2], p[2]) << x;
    EXPECT_EQ(t[3], 200) << x;
  };
  expect_entry(0, 255);           // below the range: the brightest entry
  expect_entry(w / 2, 128);       // the middle of the range
  expect_entry(w * 7 / 10, 128);  // next to a point without signal: not blended with it
  expect_entry(w - 1, 0);         // no signal: the darkest
}

TEST_F(SignalGLTest, ContoursDrawLinesAtTheLevelsOverBands) {
  Snapshot s = grid(16, 1, 40, 120);
  std::vector<double> ramp;
  for (int i = 0; i < 16; ++i) ramp.push_back(40 + 80.0 * i / 15);
  SignalGL map(context_, s, ramp, true);
  ASSERT_TRUE(map.valid());
  const auto colour = map.read_color();
  const int w = map.width();
  int lines = 0, bands = 0;
  for (int x = 0; x < w; ++x) {
    const uint8_t* t = &colour[4 * (static_cast<size_t>(10) * w + x)];
    if (t[0] == 0 && t[1] == 0 && t[2] == 0) {
      ++lines;
    } else {
      // Every other texel carries one of the 16 banded entries.
      bool banded = false;
      for (int b = 0; b < 16; ++b)
        banded |= t[0] == signal_palette()[16 * b][0] && t[1] == signal_palette()[16 * b][1] &&
                  t[2] == signal_palette()[16 * b][2];
      EXPECT_TRUE(banded) << x;
      ++bands;
    }
  }
  // The ramp crosses all 15 levels (45 .. 115) once each; lines are a texel or two wide.
  EXPECT_GE(lines, 15);
  EXPECT_LE(lines, 45);
  map.set_contours(false);
  const auto plain = map.read_color();
  for (int x = 0; x < w; ++x) EXPECT_NE(plain[4 * (static_cast<size_t>(10) * w + x) + 0], 0) << x;
}

TEST_F(SignalGLTest, ProbeReadsTheLossUnderTheMouse) {
  Snapshot s = grid(4, 2, 40, 100);
  SignalGL map(context_, s, {40, 60, 80, 100, 40, 60, 80, 1000}, false);
  ASSERT_TRUE(map.valid());
  // A top view of exactly the rx area in a 400 x 200 window.
  const Matrix4f vp = ortho(10, 14, 20, 22, -10, 10);
  const ProbeReading in = map.probe(150, 50, vp, 400, 200);
  ASSERT_TRUE(in.valid);
  EXPECT_NEAR(in.loss_db, 60.0, 0.1);  // the centre of cell (1, 0)
  const ProbeReading top = map.probe(250, 150, vp, 400, 200);
  ASSERT_TRUE(top.valid);
  // Cell (2, 1) beside the point without signal leans towards 60 dB, never towards 1000.
  EXPECT_NEAR(top.loss_db, 80.0, 3.0);
  const ProbeReading none = map.probe(390, 190, vp, 400, 200);
  ASSERT_TRUE(none.valid);
  EXPECT_NEAR(none.loss_db, 1000.0, 0.1);
  // Its text says so rather than "-980.0 dBm"; a real loss reads as received power.
  EXPECT_EQ(probe_text(0.1, none.loss_db), "no signal");
  EXPECT_EQ(probe_text(0.1, 60.0), "-40.0 dBm");
  EXPECT_EQ(probe_text(0.1, 999.0), "-979.0 dBm");
  EXPECT_FALSE(map.probe(-5, 50, vp, 400, 200).valid);
  // A slanted perspective view: the window point of a cell's centre reads that cell.
  const Matrix4f slanted =
      multiply(perspective(0.8f, 2.0f, 0.1f, 100.0f), look_at({8, 12, 9}, {12, 21, 1}, {0, 0, 1}));
  const Vector4f c = multiply_vector(slanted, {11.5f, 20.5f, 1.0f, 1.0f});  // cell (1, 0)
  const ProbeReading seen =
      map.probe((c.x / c.w + 1) / 2 * 400, (c.y / c.w + 1) / 2 * 200, slanted, 400, 200);
  ASSERT_TRUE(seen.valid);
  EXPECT_NEAR(seen.loss_db, 60.0, 0.1);
  EXPECT_EQ(probe_text(0.1, 60.0), "-40.0 dBm");
}

TEST_F(SignalGLTest, RangeKeysRecolourAndWriteTheRangeBack) {
  Snapshot s = grid(2, 1, 40, 120);
  SignalGL map(context_, s, {80, 80}, false);
  ASSERT_TRUE(map.valid());
  const auto before = map.read_color();
  double project_min = 0, project_max = 0;
  map.on_range = [&](double lo, double hi) {
    project_min = lo;
    project_max = hi;
  };
  map.set_adjust_low(true);
  map.raise_range(30);  // levels 75 .. 115: 80 dB is now near the bright end
  EXPECT_DOUBLE_EQ(map.range().first(), 75.0);
  EXPECT_DOUBLE_EQ(s.min_db, map.range().low);
  EXPECT_DOUBLE_EQ(s.max_db, map.range().high);
  EXPECT_DOUBLE_EQ(project_min, s.min_db);
  EXPECT_DOUBLE_EQ(project_max, s.max_db);
  const auto after = map.read_color();
  EXPECT_GT(after[1], before[1]) << "brighter green";
  EXPECT_EQ(map.legend_labels()[0], "75.0");
}

TEST_F(SignalGLTest, ModifiedSceneAndPanelRows) {
  Snapshot s = grid(2, 2, 40, 120);
  s.mac = 1234;
  s.method = Method::kRtx;
  SignalGL map(context_, s, {50, 60, 70, 80}, false);
  EXPECT_FALSE(map.scene_modified(1234));
  EXPECT_TRUE(map.scene_modified(1235));
  EXPECT_EQ(map.panel_rows(), 25);
  EXPECT_EQ(map.panel_height(), 475);
  // A local map with both optional lines has a row for every line: the power and the time
  // stay on the panel.
  Snapshot local = grid(2, 2, 40, 120);
  local.method = Method::kLocal;
  local.wall_model = kWallsLayered;
  local.mwm_losses = kMwmLossesMaterials;
  SignalGL chosen(context_, local, {50, 60, 70, 80}, false);
  const auto lines = info_panel_lines(local, false);
  ASSERT_GT(lines.size(), 19u);
  EXPECT_EQ(chosen.panel_rows(), static_cast<int>(lines.size()));
  EXPECT_NE(lines.back().find("Prediction time"), std::string::npos);
}

TEST_F(SignalGLTest, AGridThatDoesNotMatchItsValuesIsRefused) {
  Snapshot s = grid(3, 3, 40, 120);
  SignalGL map(context_, s, {50, 60}, false);
  EXPECT_FALSE(map.valid());
  map.draw_map(Matrix4f());
  EXPECT_FALSE(map.probe(1, 1, Matrix4f(), 10, 10).valid);
}

TEST_F(SignalGLTest, OverlaysDrawIntoTheWindow) {
  Snapshot s = grid(8, 4, 40, 120);
  s.description = "overlay test";
  s.mac = 77;
  std::vector<double> values;
  for (int i = 0; i < 32; ++i) values.push_back(40 + 2.5 * i);
  SignalGL map(context_, s, values, true);
  ASSERT_TRUE(map.valid());
  const int w = 800, h = 600;
  test::Target window(w, h);
  auto count = [&](const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1, auto pred) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(window.at(px, x, y)) ? 1 : 0;
    return n;
  };
  auto red = [](const uint8_t* p) { return p[0] > 150 && p[1] < 60 && p[2] < 60; };
  auto white = [](const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; };

  window.clear(0, 0, 0, 1);
  // The rx area (10 .. 18, 20 .. 24) seen from above over the upper half of the window.
  map.draw_map(ortho(10, 18, 16, 24, -10, 10));
  map.draw_legend(w, h, 0);
  map.draw_legend_labels(w, h, 0);
  map.draw_info_panel(w, h);
  map.draw_modified_warning(w, h, 77);
  auto px = window.read();
  EXPECT_GT(count(px, 0, 300, w, h, [](const uint8_t* p) { return p[0] > 0; }), 100000)
      << "the map covers the upper half";
  const int panel = SignalGL::kPanelBottom;
  EXPECT_GT(count(px, w - 235, panel, w - 15, panel + map.panel_height(), white), 200)
      << "panel text";
  EXPECT_GT(count(px, 0, 12, w, 28, [](const uint8_t* p) { return p[0] > 0; }), 10000)
      << "legend swatches";
  EXPECT_EQ(count(px, w - 415, h - 74, w - 15, h - 52, red), 0) << "no warning: same scene";

  // The panel stands above the legend's labels: drawn alone over grey it leaves their row and
  // the swatches below it untouched, and the labels under its corner are drawn whole.
  window.clear(0.5f, 0.5f, 0.5f, 1);
  map.draw_info_panel(w, h);
  px = window.read();
  auto changed = [](const uint8_t* p) {
    return std::abs(p[0] - 128) > 3 || std::abs(p[1] - 128) > 3 || std::abs(p[2] - 128) > 3;
  };
  const int labels_top = SignalGL::kLegendLabelsBottom + SignalGL::kLegendLabelsHeight;
  EXPECT_EQ(count(px, 0, 0, w, labels_top, changed), 0) << "the panel over the legend's labels";
  EXPECT_GT(count(px, w - 235, labels_top, w - 15, h, changed), 1000) << "the panel is drawn";

  window.clear(0, 0, 0, 1);
  map.draw_modified_warning(w, h, 78);
  px = window.read();
  EXPECT_GT(count(px, w - 415, h - 74, w - 15, h - 52, red), 50) << "the warning in red";
  EXPECT_EQ(count(px, 0, h - 46, w, h, red), 0) << "clear of the toolbar's strip";

  // The probe over the map writes its text beside the point and changes nothing else.
  window.clear(0, 0, 0, 1);
  const Matrix4f vp = ortho(10, 18, 16, 24, -10, 10);
  const ProbeReading r = map.probe(200, 500, vp, w, h);
  ASSERT_TRUE(r.valid);
  window.bind();
  map.draw_probe(w, h);
  px = window.read();
  EXPECT_GT(count(px, 210, 510, 338, 534, [](const uint8_t* p) { return p[0] > 0; }), 20);
  EXPECT_EQ(count(px, 0, 0, 190, 490, [](const uint8_t* p) { return p[0] > 0; }), 0);
  if (const char* out = std::getenv("KORVANE_SIGNAL_PNG")) {
    window.clear(0.2f, 0.3f, 0.4f, 1);
    map.draw_map(vp);
    map.draw_legend(w, h, 0);
    map.draw_legend_labels(w, h, 0);
    map.draw_info_panel(w, h);
    map.draw_modified_warning(w, h, 78);
    window.bind();
    map.draw_probe(w, h);
    px = window.read();
    write_png(out, w, h, px.data());
  }
}

}  // namespace
}  // namespace korvane::render
