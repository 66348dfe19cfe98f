/*
 * Pins down the numbers CalcSettings derives from its inputs: rounding, the receiver grid, bloom
 * filter size, power limits and printed text. Each test builds its own settings object, so none
 * depends on another. Grid work goes in steps: place_rx_area or hand-set fields fix the area,
 * set_ppm turns size and density into counts, and recalc_rx_area then fills the points. Expected
 * values are literals or simple fractions, so a changed rounding rule shows up as a wrong count or
 * corner.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "model/settings.h"

namespace korvane {
namespace {

std::string print_to_string(void (CalcSettings::*fn)(FILE*) const, const CalcSettings& s) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  (s.*fn)(f);
  // Closing flushes the stream, after which buf and len describe the finished text. The buffer
  // belongs to the caller, hence the free once it is copied.
  std::fclose(f);
  std::string out(buf, len);
  free(buf);
  return out;
}

TEST(Settings, NearestAndSnapRoundHalfAwayFromZero) {
  EXPECT_EQ(nearest(2.5), 3);
  EXPECT_EQ(nearest(-2.5), -3);
  EXPECT_EQ(nearest(2.49), 2);
  EXPECT_EQ(nearest(-0.4), 0);
  // Values beyond the integers saturate instead of wrapping.
  const struct {
    double v;
    int32_t expected;
  } saturating[] = {{1e9 * 3, INT32_MAX},      {-1e10, INT32_MIN}, {INFINITY, INT32_MAX},
                    {-INFINITY, INT32_MIN},    {NAN, 0},           {2147483646.5, INT32_MAX},
                    {-2147483648.4, INT32_MIN}};
  // 2147483646.5 rounds away from zero to exactly INT32_MAX and -2147483648.4 rounds to exactly
  // INT32_MIN, so these two rows sit at the edge of the range. NaN gives 0.
  for (const auto& c : saturating) EXPECT_EQ(nearest(c.v), c.expected) << c.v;
  // Results are odd multiples of a sixth: -0.7 is -4.2 sixths and lands on -5/6, not -4/6, while
  // 11.4 is 68.4 sixths and lands on 69/6.
  EXPECT_NEAR(snap_sixth(-0.7), -5.0 / 6.0, 1e-12);
  EXPECT_NEAR(snap_sixth(11.4), 11.5, 1e-12);
}

TEST(Settings, GridCountsSaturate) {
  CalcSettings s;
  s.rx_dimension[0] = s.rx_dimension[1] = 508;
  // 508 * 1e12 is far beyond int32_t, and num must saturate on its own because even the product of
  // saturated counts overflows.
  s.set_ppm(1e12);
  EXPECT_EQ(s.numx, INT32_MAX);
  EXPECT_EQ(s.num, INT32_MAX);
  s.set_ppm(-1e12);
  EXPECT_EQ(s.numx, INT32_MIN);
  EXPECT_EQ(s.num, INT32_MAX);  // the product of two negative counts
}

TEST(Settings, RxAreaPlacementOverBuildingRectangle) {
  CalcSettings s = CalcSettings::defaults(false);
  // In x the box grows by 1 m each way, -0.7 to 11.4, and snaps to -5/6 and 11.5, a length of
  // 37/3. The square is centred on y = 2.15, so it starts at 2.15 - 37/6 = -4.017, which snaps to
  // -25/6.
  s.place_rx_area(0.3, 0.2, 10.4, 4.1);
  EXPECT_NEAR(s.rx_translation.x, -5.0 / 6.0, 1e-12);
  EXPECT_NEAR(s.rx_translation.y, -25.0 / 6.0, 1e-12);
  EXPECT_DOUBLE_EQ(s.rx_translation.z, s.rx_position.z);
  EXPECT_NEAR(s.rx_dimension[0], 37.0 / 3.0, 1e-12);
  EXPECT_NEAR(s.rx_dimension[1], 37.0 / 3.0, 1e-12);
  EXPECT_EQ(s.numx, 37);
  EXPECT_EQ(s.numy, 37);
  EXPECT_EQ(s.num, 1369);
  // Placing sets the size and counts but leaves the points to recalc_rx_area.
  EXPECT_TRUE(s.rx_area_points.empty());
  EXPECT_NEAR(s.rx_area_max.x - s.rx_area_min.x, 37.0 / 3.0, 1e-12);
}

TEST(Settings, TallBuildingPlacesAlongY) {
  CalcSettings s;
  s.place_rx_area(0, 0, 2, 20);
  // From y = -1 - 1/6 to 21 + 1/6 on the sixths grid, centred on x = 1.
  EXPECT_NEAR(s.rx_translation.y, -7.0 / 6.0, 1e-12);
  EXPECT_NEAR(s.rx_dimension[0], 67.0 / 3.0, 1e-12);
  EXPECT_NEAR(s.rx_translation.x, -61.0 / 6.0, 1e-12);
}

TEST(Settings, GridPointsAreCellCentresRowByRow) {
  CalcSettings s;
  s.rx_dimension[0] = s.rx_dimension[1] = 12;
  s.rx_translation = {10, 20, 1.5};
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  // 12 m at 3 points per metre gives 36 cells a side, each 1/3 m wide, so the first centre lies
  // 1/6 m in from the corner.
  s.set_ppm(3);
  ASSERT_EQ(s.numx, 36);
  ASSERT_EQ(s.num, 1296);
  s.recalc_rx_area();
  ASSERT_EQ(s.rx_area_points.size(), 1296u);
  EXPECT_NEAR(s.rx_area_points[0].x, 10 + 1.0 / 6.0, 1e-12);
  EXPECT_NEAR(s.rx_area_points[0].y, 20 + 1.0 / 6.0, 1e-12);
  EXPECT_DOUBLE_EQ(s.rx_area_points[0].z, 1.5);
  // x fastest: index 1 moves in x, index numx moves in y.
  EXPECT_NEAR(s.rx_area_points[1].x - s.rx_area_points[0].x, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(s.rx_area_points[36].y - s.rx_area_points[0].y, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(s.rx_area_points[36].x, s.rx_area_points[0].x, 1e-12);
}

TEST(Settings, ZeroPpmIsOnePointAtTheCentre) {
  CalcSettings s;
  s.rx_dimension[0] = s.rx_dimension[1] = 6;
  s.rx_translation = {1, 2, 3};
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  // The count is held at one or more, and the single point falls at corner plus half the size: 1 +
  // 3 and 2 + 3.
  s.set_ppm(0);
  EXPECT_EQ(s.num, 1);
  s.recalc_rx_area();
  ASSERT_EQ(s.rx_area_points.size(), 1u);
  EXPECT_EQ(s.rx_area_points[0], (Vector3d{4, 5, 3}));
}

TEST(Settings, BloomSizing) {
  struct Case {
    int32_t taps, depth;
    uint32_t m, k;
  } cases[] = {{10000, 5, 191712, 14}, {1, 5, 32, 14}, {10000, 0, 0, 0}};
  // The sizes are multiples of 32: 191712 is 5991 * 32, about 19.17 bits per tap, and one tap
  // still gets a full 32. A depth of 0 gives no filter.
  for (const Case& c : cases) {
    CalcSettings s;
    s.max_taps = c.taps;
    s.depth = c.depth;
    s.update_bloom();
    EXPECT_EQ(s.bloom_m, c.m) << c.taps << " taps, depth " << c.depth;
    EXPECT_EQ(s.bloom_k, c.k) << c.taps << " taps, depth " << c.depth;
  }
}

TEST(Settings, PowerLimitAmplitudes) {
  CalcSettings s;
  s.update_power_limit_amplitudes();
  // 120 dB and the 4.3 dB margin at 2.447 GHz (wavelength 0.1225 m).
  EXPECT_FLOAT_EQ(s.max_amp, 3.909737e-9f);
  // max_amp is one over this distance squared: 1 / 15992.863^2 = 3.9097e-9.
  EXPECT_FLOAT_EQ(s.max_d_to_a, 15992.863f);
  // A path at distance max_d_to_a has a free-space amplitude exactly at the limit.
  const double k = 4 * std::numbers::pi / 0.1225;
  EXPECT_NEAR(20 * std::log10(k * s.max_d_to_a), 124.3, 1e-4);
}

TEST(Settings, CoverageDistances) {
  CalcSettings s;
  auto c = s.coverage_distances(10.2);
  // 10.2 rounds up to 11, and 51 is 10.2 times the default depth of 5.
  EXPECT_EQ(c.l2, 11);
  EXPECT_EQ(c.l1, 51);
  EXPECT_TRUE(c.insufficient);
  EXPECT_FALSE(c.sphere_too_large);
  s.method = Method::kRtx;
  s.ppm = 30;  // half spacing 0.0167 m > 0.016 m sphere
  EXPECT_FALSE(s.coverage_distances(1).sphere_too_large);
  s.ppm = 40;  // half spacing 0.0125 m < 0.016 m sphere
  EXPECT_TRUE(s.coverage_distances(1).sphere_too_large);
}

TEST(Settings, Printouts) {
  CalcSettings s;
  EXPECT_EQ(print_to_string(&CalcSettings::print_raytracing_settings, s),
            "Raytracing depth: 5\nPower loss limit: 120 dB\nRenderbuffer resolution: 1024\n"
            "Required surface pixels: 16\nReflection on all surfaces: 0\n"
            "Accumulation flags: LOS REFLECTION REFRACTION \n");
  // Bit 8 prints no name. Searching with the label in front also proves that LOS is gone.
  s.accumulate = 8 | 2;
  EXPECT_NE(print_to_string(&CalcSettings::print_raytracing_settings, s)
                .find("Accumulation flags: REFLECTION \n"),
            std::string::npos);
  s.tx_isotropic = 1;
  EXPECT_EQ(print_to_string(&CalcSettings::print_transmitter_settings, s),
            "Tx orientation: [0,0,0]\nTx position: [1,1,1]\nTx type: isotropic\n");
  s.place_rx_area(0.3, 0.2, 10.4, 4.1);
  const std::string rx = print_to_string(&CalcSettings::print_receiver_settings, s);
  EXPECT_NE(rx.find("Rx type: dipole\nRx area dimension: [12.3333,12.3333]\n"), std::string::npos);
  EXPECT_NE(rx.find("Rx per meter: 3\nRx area numx: 37\nRx area numy: 37\nRx area num: 1369\n"),
            std::string::npos);
}

TEST(Settings, InchDefaults) {
  // The inch defaults are whole inches: 40 * 0.0254 = 1.016 and 80 * 0.0254 = 2.032.
  EXPECT_EQ(CalcSettings::defaults(true).tx_position, (Vector3d{1.016, 1.016, 1.016}));
  EXPECT_EQ(CalcSettings::defaults(true).rx_position, (Vector3d{2.032, 2.032, 1.016}));
  EXPECT_EQ(CalcSettings::defaults(false).rx_position, (Vector3d{2, 2, 1}));
}

}  // namespace
}  // namespace korvane
