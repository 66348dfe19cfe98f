// The calculation settings dialog's rules: typed values and their messages, what the option
// presses change under each method, the warnings and the derived lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/checklist.h"

namespace korvane::ui {
namespace {

// A local project over a 10 m x 10 m rx area at 3 points per metre.
CalcSettings local_settings() {
  CalcSettings s = CalcSettings::defaults(false);
  s.rx_dimension[0] = s.rx_dimension[1] = 10.0;
  s.method = Method::kLocal;
  s.set_ppm(3);
  return s;
}

TEST(ChecklistTest, TypedValuesAreCheckedPerRow) {
  const struct {
    int row;
    const char* typed;
    bool accepted;
    const char* shown;    // the row's value afterwards
    const char* message;  // the message line afterwards
  } cases[] = {
      {kRowFrequency, "7.26", false, "2.45", "   Frequency must be between 0.1 and 7.25 GHz"},
      {kRowFrequency, "0.09", false, "2.45", "   Frequency must be between 0.1 and 7.25 GHz"},
      {kRowFrequency, "abc", false, "2.45", "   Frequency must be between 0.1 and 7.25 GHz"},
      {kRowFrequency, "5.2", true, "5.20", ""},
      {kRowFrequency, "6", true, "6.00", ""},
      // The whole 6 GHz WiFi band, up to its last channel's edge.
      {kRowFrequency, "7.125", true, "7.12", ""},
      {kRowFrequency, "7.25", true, "7.25", ""},
      {kRowFrequency, "0.1", true, "0.10", ""},
      {kRowDepth, "31", false, "5", "   Ray tracing depth must be between 0 and 30"},
      {kRowDepth, "-1", false, "5", "   Ray tracing depth must be between 0 and 30"},
      {kRowDepth, "2.5", false, "5", "   Ray tracing depth must be between 0 and 30"},
      {kRowDepth, "0", true, "0", ""},
      {kRowDepth, "30", true, "30", ""},
      {kRowPowerLimit, "0", false, "120", "   Power loss limit must be at least 1 dB"},
      {kRowPowerLimit, "1", true, "1", ""},
      {kRowMaxTaps, "40001", false, "10000", "   nCIR taps maximum should be between 1 and 40000"},
      {kRowMaxTaps, "0", false, "10000", "   nCIR taps maximum should be between 1 and 40000"},
      {kRowMaxTaps, "40000", true, "40000", ""},
  };
  for (const auto& c : cases) {
    CalcSettings s = local_settings();
    const double wavelength = s.wavelength;
    Checklist list(s, 20.0);
    EXPECT_EQ(list.begin_edit(c.row), list.value_text(c.row));
    EXPECT_EQ(list.editing(), c.row);
    EXPECT_EQ(list.commit_edit(c.typed), c.accepted) << c.row << " '" << c.typed << "'";
    EXPECT_EQ(list.editing(), -1);
    EXPECT_EQ(list.value_text(c.row), c.shown) << c.row << " '" << c.typed << "'";
    EXPECT_EQ(list.message(), c.message) << c.row << " '" << c.typed << "'";
    if (c.row == kRowFrequency && !c.accepted) {
      EXPECT_EQ(s.wavelength, wavelength);
    }
  }
}

TEST(ChecklistTest, AnAcceptedFrequencyBecomesTheWavelength) {
  CalcSettings s = local_settings();
  Checklist list(s, 20.0);
  list.begin_edit(kRowFrequency);
  ASSERT_TRUE(list.commit_edit("5"));
  EXPECT_DOUBLE_EQ(s.wavelength, 0.29979247 / 5);
  // A new edit clears the message of a refused one.
  list.begin_edit(kRowDepth);
  EXPECT_FALSE(list.commit_edit("31"));
  EXPECT_FALSE(list.message().empty());
  list.begin_edit(kRowDepth);
  EXPECT_TRUE(list.message().empty());
}

TEST(ChecklistTest, FrequencyPresetsAndTheBandLine) {
  CalcSettings s = local_settings();
  Checklist list(s, 20.0);
  ASSERT_EQ(Checklist::option_count(kRowFrequency), 3);
  // The presets stand after the text box, clear of its click area.
  EXPECT_GE(Checklist::option_column(kRowFrequency, 0), 3);
  EXPECT_EQ(list.checked(kRowFrequency), -1);  // 2.447 GHz is none of them
  EXPECT_EQ(list.frequency_info(), "2.4 GHz band");
  const struct {
    int option;
    double ghz;
    const char* shown;
    const char* info;
  } cases[] = {{0, 2.437, "2.44", "2.4 GHz band"},
               {1, 5.5, "5.50", "5 GHz band"},
               {2, 6.5, "6.50", "6 GHz band"}};
  for (const auto& c : cases) {
    list.choose(kRowFrequency, c.option);
    EXPECT_DOUBLE_EQ(s.wavelength, 0.29979247 / c.ghz);
    EXPECT_EQ(list.checked(kRowFrequency), c.option);
    EXPECT_EQ(list.value_text(kRowFrequency), c.shown);
    EXPECT_EQ(list.frequency_info(), c.info);
  }
  // The materials outside their measured range follow the band.
  list.set_range_notes([](double wavelength) {
    return 0.29979247 / wavelength < 1 ? std::vector<std::string>{"Concrete: constants of 1 GHz"}
                                       : std::vector<std::string>{};
  });
  list.begin_edit(kRowFrequency);
  ASSERT_TRUE(list.commit_edit("0.9"));
  EXPECT_EQ(list.frequency_info(), "not a WiFi band; Concrete: constants of 1 GHz");
}

TEST(ChecklistTest, SwitchingBackToTheLocalMethodRestoresTheDensity) {
  // Last non-zero density remembered through a remote nCIR choice.
  CalcSettings s = local_settings();
  Checklist list(s, 20.0);
  list.choose(kRowDensity, 3);  // 10/m
  EXPECT_EQ(s.numx, 100);
  list.choose(kRowMethod, 1);  // RTX keeps the grid...
  EXPECT_EQ(s.method, Method::kRtx);
  EXPECT_EQ(s.ppm, 10.0);
  list.choose(kRowDensity, 0);  // ...until nCIR is chosen
  EXPECT_EQ(s.ppm, 0.0);
  EXPECT_EQ(s.num, 1);
  list.choose(kRowMethod, 0);
  EXPECT_EQ(s.method, Method::kLocal);
  EXPECT_EQ(s.ppm, 10.0);
  EXPECT_EQ(list.checked(kRowDensity), 3);

  // Nothing remembered: a remote project opens with nCIR and comes back at 3/m.
  CalcSettings remote = local_settings();
  remote.method = Method::kRtx;
  remote.set_ppm(30);
  Checklist fresh(remote, 20.0);
  EXPECT_EQ(remote.ppm, 0.0);
  fresh.choose(kRowMethod, 0);
  EXPECT_EQ(remote.ppm, 3.0);
  EXPECT_EQ(remote.numx, 30);
}

TEST(ChecklistTest, OptionsRespondOnlyUnderTheirMethod) {
  CalcSettings s = local_settings();
  Checklist list(s, 20.0);
  // Local: ISO works and is remembered; nCIR and the remote rows do nothing.
  list.choose(kRowAntenna, 1);
  EXPECT_EQ(s.tx_isotropic, 1);
  EXPECT_EQ(s.rx_isotropic, 1);
  list.choose(kRowDensity, 0);
  EXPECT_EQ(s.ppm, 3.0);
  const double radius = s.rx_radius;
  list.choose(kRowRadius, 1);
  list.choose(kRowRays, 7);
  list.choose(kRowDiffraction, 0);
  EXPECT_EQ(s.rx_radius, radius);
  EXPECT_EQ(s.icosahedron_depth, 9);
  EXPECT_EQ(s.accumulate & kAccumulateDiffraction, 0u);
  EXPECT_TRUE(list.row_grey(kRowRays));
  EXPECT_TRUE(list.option_grey(kRowDensity, 0));
  EXPECT_FALSE(list.option_grey(kRowAntenna, 1));
  // The wall model and the multi-wall losses both respond locally.
  list.choose(kRowWalls, 1);
  list.choose(kRowMwmLosses, 1);
  EXPECT_EQ(s.wall_model, kWallsLayered);
  EXPECT_EQ(s.mwm_losses, kMwmLossesMaterials);
  EXPECT_EQ(list.checked(kRowWalls), 1);
  EXPECT_EQ(list.checked(kRowMwmLosses), 1);
  EXPECT_FALSE(list.row_grey(kRowWalls));
  EXPECT_FALSE(list.row_grey(kRowMwmLosses));

  // RTX: dipoles only, ISO has no effect; the remote rows respond.
  list.choose(kRowMethod, 1);
  EXPECT_EQ(s.tx_isotropic, 0);
  EXPECT_EQ(s.rx_isotropic, 0);
  list.choose(kRowAntenna, 1);
  EXPECT_EQ(s.tx_isotropic, 0);
  EXPECT_EQ(list.checked(kRowAntenna), 0);
  EXPECT_TRUE(list.option_grey(kRowAntenna, 1));
  list.choose(kRowRadius, 1);
  EXPECT_EQ(s.rx_radius, 0.15);
  EXPECT_EQ(s.edge_radius, 0.15);
  EXPECT_EQ(list.checked(kRowRadius), 1);
  list.choose(kRowRays, 7);
  EXPECT_EQ(s.icosahedron_depth, 16);
  list.choose(kRowDiffraction, 0);
  EXPECT_NE(s.accumulate & kAccumulateDiffraction, 0u);
  list.choose(kRowDiffraction, 1);
  EXPECT_EQ(s.accumulate, 7u);
  list.choose(kRowDensity, 2);  // 3/m does not respond under RTX
  EXPECT_EQ(s.ppm, 3.0);
  // The server has walls but no multi-wall model: only the wall model responds.
  list.choose(kRowWalls, 0);
  list.choose(kRowMwmLosses, 0);
  EXPECT_EQ(s.wall_model, kWallsSingle);
  EXPECT_EQ(s.mwm_losses, kMwmLossesMaterials);
  EXPECT_FALSE(list.row_grey(kRowWalls));
  EXPECT_TRUE(list.row_grey(kRowMwmLosses));

  // Back to DMI: the remembered isotropic choice comes back.
  list.choose(kRowMethod, 0);
  EXPECT_EQ(s.tx_isotropic, 1);
  EXPECT_EQ(s.rx_isotropic, 1);
}

TEST(ChecklistTest, RadiusMarksTheFirstOptionUnlessOneMatches) {
  CalcSettings s = local_settings();
  s.rx_radius = 0.016;
  Checklist list(s, 20.0);
  EXPECT_EQ(list.checked(kRowRadius), 0);
  s.rx_radius = 0.05;
  EXPECT_EQ(list.checked(kRowRadius), 2);
}

TEST(ChecklistTest, BloomMemoryLineAndWarning) {
  // 40000 taps over a 100 x 100 grid: M = 766816, MEM = 10000 * 95852 / 2^20 = 914.
  CalcSettings s = local_settings();
  Checklist list(s, 20.0);
  list.choose(kRowDensity, 3);
  list.choose(kRowMethod, 1);
  list.begin_edit(kRowMaxTaps);
  ASSERT_TRUE(list.commit_edit("40000"));
  EXPECT_EQ(s.bloom_m, 766816u);
  EXPECT_EQ(list.bloom_memory(), 914u);
  EXPECT_EQ(list.value_text(kRowBloom), "P:0.0001 K:14 M:766816 MEM:914Mb GPU:2048Mb f(depth,ppm)");
  EXPECT_FALSE(list.bloom_warning());
  // 30 per metre: 90000 points need 8227 Mb.
  list.choose(kRowMethod, 0);
  list.choose(kRowDensity, 4);
  list.choose(kRowMethod, 1);
  EXPECT_EQ(list.bloom_memory(), 8227u);
  EXPECT_TRUE(list.bloom_warning());
  EXPECT_TRUE(list.warning(kRowBloom));
  // Never under the local method.
  list.choose(kRowMethod, 0);
  EXPECT_FALSE(list.bloom_warning());
}

TEST(ChecklistTest, CoverageLineAndRadiusWarning) {
  CalcSettings s = local_settings();
  s.method = Method::kRtx;
  s.rx_radius = s.edge_radius = 0.016;
  s.depth = 5;
  Checklist list(s, 20.0);
  // L1 = ceil(20 * 5) = 100 and L2 = floor(sqrt(3) * 0.016 / 1.205 * 2^9) = 11.
  EXPECT_EQ(list.value_text(kRowCoverage), "L1:100m f(diag,depth) L2:11m f(radius,rays)");
  EXPECT_TRUE(list.coverage_warning());
  list.choose(kRowRadius, 0);  // 0.3 m
  list.choose(kRowRays, 7);    // 43G: L2 = floor(sqrt(3) * 0.3 / 1.205 * 65536) = 28260
  EXPECT_FALSE(list.coverage_warning());
  // nCIR: no grid, no spacing to compare the sphere with.
  EXPECT_FALSE(list.radius_warning());

  // A 0.3 m sphere against a 10-per-metre grid (half spacing 0.05 m).
  CalcSettings dense = local_settings();
  Checklist d(dense, 20.0);
  d.choose(kRowDensity, 3);
  d.choose(kRowMethod, 1);
  d.choose(kRowRadius, 0);
  EXPECT_TRUE(d.radius_warning());
  d.choose(kRowRadius, 3);  // 0.015 m
  EXPECT_FALSE(d.radius_warning());
}

TEST(ChecklistTest, StartIsRefusedForTheLocalMethodWithoutAGrid) {
  CalcSettings s = local_settings();
  s.set_ppm(0);
  Checklist list(s, 20.0);
  EXPECT_TRUE(list.density_warning());
  EXPECT_FALSE(list.can_start());
  list.choose(kRowDensity, 1);
  EXPECT_FALSE(list.density_warning());
  EXPECT_TRUE(list.can_start());
}

}  // namespace
}  // namespace korvane::ui
