/*
 * Tests how MaterialCatalogue reads its XML and derives wave constants from it. Most tests load a
 * small catalogue from a string, then look materials up by code or read the arrays of
 * wave_constants. Two numberings meet here: a code is 100 times the group's position plus the
 * material's position, while the arrays use the running index, with free space at entry 0. Failed
 * loads must leave the catalogue empty. The last tests read the shipped catalogue and check its
 * codes, values and thumbnails.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>

#include "model/materials.h"

namespace korvane {
namespace {

// Puts body in unescaped, so callers can pass child elements or leave it empty to get the
// defaults.
std::string material(int id, const std::string& body) {
  return "<material id=\"" + std::to_string(id) + "\">" + body + "</material>";
}

// The group ids 7 and 9 differ from the positions 0 and 1, which shows that codes do not come from
// ids. Stray spaces, tabs and line breaks test the trimming, and the second group has no
// description, to test the fallback text.
const std::string kTwoGroups =
    "<?xml version=\"1.0\"?><materials><frequency> 5 </frequency>"
    "<group id=\"7\"><description>  First \n</description>" +
    material(0, "<rel_permittivity>4</rel_permittivity>") +
    material(1, "<rel_permittivity>2</rel_permittivity><conductivity>0.1</conductivity>") +
    material(2, "<description>Third</description><file_name>\t a b.png  </file_name>") +
    "</group><group id=\"9\">" +
    material(0, "<rel_permeability>2</rel_permeability><selectable> 0 </selectable>") +
    material(1, "") + material(2, "<rel_permittivity>9</rel_permittivity>") +
    "</group></materials>";

TEST(Materials, TwoGroupsOfThreeAreNumberedOneToSix) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(kTwoGroups).ok());
  ASSERT_EQ(c.group_count(), 2u);
  EXPECT_EQ(c.material_count(), 6u);
  EXPECT_EQ(c.frequency(), 5);
  EXPECT_EQ(c.group_at(0)->id, 7);
  EXPECT_EQ(c.group_at(0)->description, "First");
  EXPECT_EQ(c.group_at(1)->description, "unknown group");
  int expected = 1;
  // The index runs on across groups: code 2 has index 3, and code 100, the first of the second
  // group, has index 4.
  for (int code : {0, 1, 2, 100, 101, 102}) {
    ASSERT_NE(c.material_at(code), nullptr) << code;
    EXPECT_EQ(c.material_at(code)->index, expected++);
  }
  EXPECT_EQ(c.material_at(2)->description, "Third");
  EXPECT_EQ(c.material_at(2)->file_name, "a b.png");
  EXPECT_EQ(c.material_at(101)->description, "unknown material");
  EXPECT_EQ(c.material_at(100)->rel_permeability, 2.0);
  EXPECT_EQ(c.material_at(0)->rel_permeability, 1.0);
  EXPECT_FALSE(c.material_at(100)->selectable);
  EXPECT_TRUE(c.material_at(101)->selectable) << "selectable unless the catalogue says 0";
  WaveConstants w = c.wave_constants(0.1225);
  // Six materials plus free space at entry 0, which has index of refraction 1 and no attenuation.
  EXPECT_EQ(w.count(), 7u);
  EXPECT_EQ(w.n[0], 1.0);
  EXPECT_EQ(w.alpha[0], 0.0);
  EXPECT_EQ(c.lateral_shift_factors().size(), 7u);
}

TEST(Materials, CodesThatNameNothingGiveNull) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(kTwoGroups).ok());
  // Codes 3 and 103 are just past the last material of each group, 99 is far past it, and 200 asks
  // for a third group. The attenuation of such a code is 0 and not an error.
  for (int code : {-1, 3, 99, 103, 200, 1000000}) {
    EXPECT_EQ(c.material_at(code), nullptr) << code;
    EXPECT_EQ(c.attenuation_constant(0.1225, code), 0.0);
  }
  EXPECT_EQ(c.group_at(2), nullptr);
  EXPECT_EQ(c.group_at(-1), nullptr);
}

TEST(Materials, PerfectDielectricOfPermittivityFourHasIndexTwo) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(kTwoGroups).ok());
  const double lambda = 0.1225;
  // The angular frequency follows from the wavelength alone, so the frequency of 5 in the
  // catalogue plays no part in the expected values.
  const double omega = kOmegaTimesWavelength / lambda;
  WaveConstants w = c.wave_constants(lambda);
  EXPECT_DOUBLE_EQ(w.beta[0], omega * std::sqrt(kMu0Epsilon0));
  // Entry 1 is code 0, with permittivity 4 and the default permeability 1: n = sqrt(4 * 1) = 2.
  EXPECT_DOUBLE_EQ(w.n[1], 2.0);
  EXPECT_NEAR(w.beta[1], 2 * omega * std::sqrt(kMu0Epsilon0), 1e-9 * w.beta[1]);
  EXPECT_EQ(w.alpha[1], 0.0);
  // Permeability 2 with permittivity 1: n = sqrt(2).
  EXPECT_DOUBLE_EQ(w.n[4], std::sqrt(2.0));
  // No conductivity: alpha 0 and beta = omega * sqrt(mu0 eps0 eps_r).
  EXPECT_EQ(w.alpha[6], 0.0);
  EXPECT_NEAR(w.beta[6], omega * std::sqrt(kMu0 * kEpsilon0 * 9), 1e-9 * w.beta[6]);
}

TEST(Materials, LossyMaterialFollowsTheLossyDielectricFormulas) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(kTwoGroups).ok());
  const double lambda = 0.1225;
  const double omega = kOmegaTimesWavelength / lambda;
  const double eps = kEpsilon0 * 2, mu = kMu0;
  // The ratio of conductivity to omega * eps. At zero it would make alpha 0 and beta omega *
  // sqrt(mu * eps), the lossless case of the test above.
  const double a = 0.1 / (omega * eps);
  const double alpha = omega * std::sqrt(mu * eps * (std::sqrt(1 + a * a) - 1) / 2);
  const double beta = omega * std::sqrt(mu * eps * (std::sqrt(1 + a * a) + 1) / 2);
  WaveConstants w = c.wave_constants(lambda);
  // The same material is entry 2 in the arrays but code 1 for attenuation_constant, so the two
  // numbers must not be swapped.
  EXPECT_DOUBLE_EQ(w.alpha[2], alpha);
  EXPECT_DOUBLE_EQ(w.beta[2], beta);
  EXPECT_DOUBLE_EQ(c.attenuation_constant(lambda, 1), alpha);
  EXPECT_GT(alpha, 0.0);
}

TEST(Materials, LateralShiftOfFreeSpaceLikeMaterialIsNearlyZero) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(
                   "<materials><group id=\"0\"><material id=\"0\"/></group></materials>")
                  .ok());
  std::vector<double> f = c.lateral_shift_factors();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], 0.0);
  // Entry 0 is exactly zero, but a material with only default values still gets a tiny positive
  // factor, so code must not test it for equality with zero.
  EXPECT_NEAR(f[1], 1.7e-9, 1e-9);
  EXPECT_GT(f[1], 0.0);
}

TEST(Materials, MalformedCataloguesAreFatalAndLeaveItEmpty) {
  struct Case {
    const char* name;
    std::string xml;
  };
  // Each case breaks one rule of the format. The first has an id, but not as the first attribute,
  // and that alone is fatal.
  const Case cases[] = {
      {"group name attribute first", "<materials><group name=\"x\" id=\"0\"></group></materials>"},
      {"group without id", "<materials><group></group></materials>"},
      {"material without id", "<materials><group id=\"0\"><material/></group></materials>"},
      {"id not a number", "<materials><group id=\"zz\"></group></materials>"},
      {"unknown element", "<materials><colour>1</colour></materials>"},
      {"wrong root", "<catalogue/>"},
      {"child in value",
       "<materials><group id=\"0\"><material id=\"0\"><conductivity><x/></conductivity>"
       "</material></group></materials>"},
      {"value not a number",
       "<materials><group id=\"0\"><material id=\"0\"><conductivity>abc</conductivity>"
       "</material></group></materials>"},
      {"frequency not a number", "<materials><frequency>x</frequency></materials>"},
      {"selectable not a number",
       "<materials><group id=\"0\"><material id=\"0\"><selectable>yes</selectable>"
       "</material></group></materials>"},
      {"unclosed", "<materials><group id=\"0\">"},
      {"not xml", "hello"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    MaterialCatalogue cat;
    // Loading a good catalogue first matters: without it, the check for zero groups would also
    // pass if a failed load left old content in place.
    ASSERT_TRUE(cat.load_materials_from_buffer(kTwoGroups).ok());
    ReadStatus s = cat.load_materials_from_buffer(c.xml);
    EXPECT_EQ(s.code, ReadStatus::kFatal) << c.name;
    // rfind with position 0 matches only at the start, so this checks the prefix of the message.
    EXPECT_EQ(s.message.rfind("Materials ", 0), 0u) << c.name << ": " << s.message;
    EXPECT_NE(s.message.find(" at line "), std::string::npos) << c.name;
    EXPECT_EQ(cat.group_count(), 0u) << c.name;
  }
}

TEST(Materials, StoppedParseReportsParsingAborted) {
  MaterialCatalogue c;
  ReadStatus s = c.load_materials_from_buffer("<materials>\n<group name=\"a\"/></materials>");
  EXPECT_EQ(s.message, "Materials parsing aborted at line 2\n");
}

TEST(Materials, MissingFileGivesEmptyCatalogueAndNotFound) {
  MaterialCatalogue c;
  // A missing file has its own code, kNotFound, so callers can tell it from a malformed one, which
  // gives kFatal.
  ReadStatus s = c.load_materials("/nonexistent/materials.xml");
  EXPECT_EQ(s.code, ReadStatus::kNotFound);
  EXPECT_EQ(s.message, "Error! Materials file not found: (/nonexistent/materials.xml)\n");
  EXPECT_EQ(c.group_count(), 0u);
}

TEST(Materials, AnyFrequencyChangesNothingAndLastValueWins) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(
                   "<materials><frequency>-77</frequency><group id=\"0\"><material id=\"3\">"
                   "<rel_permittivity>2</rel_permittivity><rel_permittivity>3</rel_permittivity>"
                   "</material></group></materials>")
                  .ok());
  // The frequency is stored as read, without a range check.
  EXPECT_EQ(c.frequency(), -77);
  EXPECT_EQ(c.material_at(0)->rel_permittivity, 3.0);
  // The material with id 3 is found under code 0, because lookup goes by position and the id is
  // only kept as data.
  EXPECT_EQ(c.material_at(0)->id, 3);
}

TEST(Materials, InstalledCatalogueHasTheFixedCodes) {
  MaterialCatalogue c;
  ReadStatus s =
      c.load_materials(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml");
  ASSERT_TRUE(s.ok()) << s.message;
  // An assertion, because the checks below use codes up to 606, which need a group at position 6.
  ASSERT_EQ(c.group_count(), 7u);
  struct Code {
    int code;
    const char* name;
    const char* thumbnail;
  };
  // Reordering or inserting entries in the shipped file would shift the codes after them, and this
  // table would then fail. Gaps such as code 3 are simply not checked here.
  const Code codes[] = {
      {0, "Concrete", "materials/concrete.png"},
      {1, "Reinforced concrete", "materials/reinforced_concrete.png"},
      {2, "Brick", "materials/brick.png"},
      {4, "Marble", "materials/marble.png"},
      {100, "Plasterboard", "materials/plasterboard.png"},
      {101, "Ceiling board", "materials/ceiling_board.png"},
      {200, "Concrete floor slab", "materials/concrete_slab.png"},
      {201, "Floorboard", "materials/floorboard.png"},
      {301, "Wooden panel", "materials/wooden_panel.png"},
      {302, "Wooden door", "materials/wooden_door.png"},
      {400, "Glass", "materials/glass.png"},
      {401, "Double glazing", "materials/double_glazing.png"},
      {500, "Very dry ground", "materials/ground_dry.png"},
      {502, "Wet ground", "materials/ground_wet.png"},
      {600, "Metal", "materials/metal.png"},
      {604, "Lift door", "materials/lift_door.png"},
      {606, "Metal-coated glass", "materials/coated_glass.png"},
  };
  for (const Code& k : codes) {
    const Material* m = c.material_at(k.code);
    // Stops the test before m is used, since a code that names nothing gives null.
    ASSERT_NE(m, nullptr) << k.code;
    EXPECT_EQ(m->description, k.name) << k.code;
    EXPECT_EQ(m->file_name, k.thumbnail) << k.code;
  }
  EXPECT_EQ(c.group_at(4)->description, "Glass");
  // The ground group only keeps the metal codes at 600: no wall is made of soil.
  for (int code : {500, 501, 502}) EXPECT_FALSE(c.material_at(code)->selectable) << code;
  for (int code : {0, 100, 200, 301, 400, 600, 606}) EXPECT_TRUE(c.material_at(code)->selectable);
  // Concrete at 2.45 GHz: 5.24 and 0.0462 * 2.45^0.7822.
  EXPECT_DOUBLE_EQ(c.material_at(0)->rel_permittivity, 5.24);
  // About 0.0931. The tolerance leaves room for the rounded decimals in the file.
  EXPECT_NEAR(c.material_at(0)->conductivity, 0.0462 * std::pow(2.45, 0.7822), 1e-6);
  // Medium dry ground: 15 * 2.45^-0.1 and 0.035 * 2.45^1.63.
  EXPECT_NEAR(c.material_at(501)->rel_permittivity, 15 * std::pow(2.45, -0.1), 1e-4);
  // About 0.151, and the permittivity above is about 13.71.
  EXPECT_NEAR(c.material_at(501)->conductivity, 0.035 * std::pow(2.45, 1.63), 1e-5);
  EXPECT_EQ(c.material_at(600)->conductivity, 1e7);
  // This takes just the code and no catalogue. Codes 600 and 606 share a group but differ, so the
  // group alone does not decide it.
  EXPECT_TRUE(material_is_transparent(402));
  EXPECT_TRUE(material_is_transparent(606));
  EXPECT_FALSE(material_is_transparent(600));
  // Metal attenuates far more than plasterboard.
  EXPECT_GT(c.attenuation_constant(0.1225, 600), 1000 * c.attenuation_constant(0.1225, 100));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Every thumbnail the shipped catalogue names exists in the shipped resources.
TEST(MaterialsDefaults, EveryThumbnailIsShipped) {
  MaterialCatalogue c;
  const auto s =
      c.load_materials(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml");
  // Has to stop the test: a failed load leaves no groups, and the loops below would then pass
  // without checking a single file.
  ASSERT_TRUE(s.ok()) << s.message;
  for (size_t g = 0; g < c.group_count(); ++g) {
    const auto* group = c.group_at(static_cast<int>(g));
    ASSERT_NE(group, nullptr);
    for (const auto& m : group->materials) {
      // The catalogue stores thumbnail paths relative to the resources folder.
      const std::string path = std::string(KORVANE_SOURCE_DIR) + "/resources/" + m.file_name;
      // R_OK asks for read permission as well as existence. A failed expectation does not end the
      // loop, so one run lists every missing thumbnail.
      EXPECT_EQ(access(path.c_str(), R_OK), 0) << m.description << ": " << path;
    }
  }
}

}  // namespace
}  // namespace korvane
