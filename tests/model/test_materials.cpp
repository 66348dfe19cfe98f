/*
 * Loads material catalogues from XML and checks what comes out: the parsed records, the wave
 * constants computed from them, the frequency laws, and the upgrade that adds those laws to older
 * catalogue text. Two numberings run through the tests. A code is 100 times the group's position
 * plus the material's position within it, while a table index counts the materials through the
 * groups from 1 and leaves 0 to free space. The early tests load the small kTwoGroups text, and
 * the later ones load the shipped catalogue and compare it with laws typed in by hand. Each test
 * loads its own catalogue before querying it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model/materials.h"

namespace korvane {
namespace {

// The body goes in unescaped, so callers pass ready XML elements, or an empty string for a
// material that keeps its defaults.
std::string material(int id, const std::string& body) {
  return "<material id=\"" + std::to_string(id) + "\">" + body + "</material>";
}

// The group ids 7 and 9 differ from the positions 0 and 1 on purpose, so a lookup that used the id
// instead of the position would fail. The stray spaces, tab and newline around values test the
// trimming, and the missing elements test the defaults.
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

// Trimming removes white space only at the ends: the file name keeps the inner space of "a b.png".
// Absent elements fall back to defaults, such as relative permeability 1, selectable true and the
// "unknown" descriptions.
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
  // Code 100 is the first material of the second group and follows the three of the first, so its
  // index is 4. Code 102 is the last, with index 6.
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
  MediumTable w = c.wave_constants(0.1225);
  // Six materials and the free space entry at index 0 make seven, so an array indexed by material
  // index needs one element more than material_count().
  EXPECT_EQ(w.count(), 7);
  EXPECT_EQ(w.n[0], 1.0);
  EXPECT_EQ(w.alpha[0], 0.0);
  EXPECT_EQ(c.lateral_shift_factors(0.1225).size(), 7u);
}

TEST(Materials, CodesThatNameNothingGiveNull) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(kTwoGroups).ok());
  // The first group holds positions 0 to 2, so 3 and 99 name nothing and must not run over into
  // the second group. 103 is one past the end of the second group, and 200 would need a third. An
  // unknown code gives attenuation 0 and not an error.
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
  // The angular frequency is inversely proportional to the wavelength, so the constant divided by
  // the wavelength in metres gives it directly.
  const double omega = kOmegaTimesWavelength / lambda;
  MediumTable w = c.wave_constants(lambda);
  EXPECT_DOUBLE_EQ(w.beta[0], omega * std::sqrt(kMu0Epsilon0));
  // Index 1 is code 0, with permittivity 4 and no conductivity, so n = sqrt(4 * 1) = 2 and the
  // phase constant is twice that of free space.
  EXPECT_DOUBLE_EQ(w.n[1], 2.0);
  EXPECT_NEAR(w.beta[1], 2 * omega * std::sqrt(kMu0Epsilon0), 1e-9 * w.beta[1]);
  EXPECT_EQ(w.alpha[1], 0.0);
  // Permeability 2 with permittivity 1: n = sqrt(2).
  EXPECT_DOUBLE_EQ(w.n[4], std::sqrt(2.0));
  // No conductivity: alpha 0 and beta = omega * sqrt(mu0 eps0 eps_r).
  EXPECT_EQ(w.alpha[6], 0.0);
  // Index 6 is code 102 with permittivity 9, so the phase constant is sqrt(9) = 3 times the free
  // space value.
  EXPECT_NEAR(w.beta[6], omega * std::sqrt(kMu0 * kEpsilon0 * 9), 1e-9 * w.beta[6]);
}

// Code 1 has permittivity 2 and conductivity 0.1, and sits at index 2 of the table. The expected
// values are worked out here independently, and both the table and the single lookup by code must
// agree with them.
TEST(Materials, LossyMaterialFollowsTheLossyDielectricFormulas) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(kTwoGroups).ok());
  const double lambda = 0.1225;
  const double omega = kOmegaTimesWavelength / lambda;
  const double eps = kEpsilon0 * 2, mu = kMu0;
  // Ratio of conduction to displacement current. At 0 the inner root below becomes 1, so alpha
  // vanishes and beta reduces to omega * sqrt(mu * eps), the lossless case of the test above.
  const double a = 0.1 / (omega * eps);
  const double alpha = omega * std::sqrt(mu * eps * (std::sqrt(1 + a * a) - 1) / 2);
  const double beta = omega * std::sqrt(mu * eps * (std::sqrt(1 + a * a) + 1) / 2);
  MediumTable w = c.wave_constants(lambda);
  EXPECT_DOUBLE_EQ(w.alpha[2], alpha);
  EXPECT_DOUBLE_EQ(w.beta[2], beta);
  EXPECT_DOUBLE_EQ(c.attenuation_constant(lambda, 1), alpha);
  EXPECT_GT(alpha, 0.0);
}

// A material without child elements still passes through the general formula and leaves a tiny
// positive remainder, whereas the free space entry at index 0 is exactly 0. Code that compares
// shift factors with 0 must not expect a match for such a material.
TEST(Materials, LateralShiftOfFreeSpaceLikeMaterialIsNearlyZero) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(
                   "<materials><group id=\"0\"><material id=\"0\"/></group></materials>")
                  .ok());
  std::vector<double> f = c.lateral_shift_factors(0.1225);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_NEAR(f[1], 1.7e-9, 1e-9);
  EXPECT_GT(f[1], 0.0);
}

TEST(Materials, MalformedCataloguesAreFatalAndLeaveItEmpty) {
  struct Case {
    const char* name;
    std::string xml;
  };
  // Some cases are well-formed XML that breaks a rule of the catalogue: id has to come before
  // other attributes, unknown elements are rejected, and a value element may hold only text. The
  // last ones are not complete XML documents at all.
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
    // A valid catalogue goes in first, so that the group count of 0 at the end shows that the
    // failed load cleared the old content. On a fresh object that check would pass without any
    // clearing.
    ASSERT_TRUE(cat.load_materials_from_buffer(kTwoGroups).ok());
    ReadStatus s = cat.load_materials_from_buffer(c.xml);
    EXPECT_EQ(s.code, ReadStatus::kFatal) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the prefix.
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

// A missing file has its own status, distinct from kFatal, so callers can tell an absent catalogue
// from a broken one.
TEST(Materials, MissingFileGivesEmptyCatalogueAndNotFound) {
  MaterialCatalogue c;
  ReadStatus s = c.load_materials("/nonexistent/materials.xml");
  EXPECT_EQ(s.code, ReadStatus::kNotFound);
  EXPECT_EQ(s.message, "Error! Materials file not found: (/nonexistent/materials.xml)\n");
  EXPECT_EQ(c.group_count(), 0u);
}

// The frequency is stored without a range check. When an element is repeated the later value
// replaces the earlier one, so permittivity 2 and then 3 leaves 3. The material's id of 3 is kept,
// yet it is found under code 0 because it comes first.
TEST(Materials, AnyFrequencyChangesNothingAndLastValueWins) {
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(
                   "<materials><frequency>-77</frequency><group id=\"0\"><material id=\"3\">"
                   "<rel_permittivity>2</rel_permittivity><rel_permittivity>3</rel_permittivity>"
                   "</material></group></materials>")
                  .ok());
  EXPECT_EQ(c.frequency(), -77);
  EXPECT_EQ(c.material_at(0)->rel_permittivity, 3.0);
  EXPECT_EQ(c.material_at(0)->id, 3);
}

// Codes come from positions in the shipped XML, so inserting or removing a material anywhere but
// at the end of its group shifts the codes after it. For example, 604 is the fifth material of the
// seventh group. This table catches such a shift by name and thumbnail.
TEST(Materials, InstalledCatalogueHasTheFixedCodes) {
  MaterialCatalogue c;
  ReadStatus s =
      c.load_materials(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml");
  ASSERT_TRUE(s.ok()) << s.message;
  ASSERT_EQ(c.group_count(), 7u);
  struct Code {
    int code;
    const char* name;
    const char* thumbnail;
  };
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
  // The stored constant is the law evaluated at 2.45 GHz: 2.45^0.7822 is about 2.0156, which gives
  // a conductivity of about 0.0931.
  EXPECT_NEAR(c.material_at(0)->conductivity, 0.0462 * std::pow(2.45, 0.7822), 1e-6);
  // Medium dry ground: 15 * 2.45^-0.1 and 0.035 * 2.45^1.63.
  EXPECT_NEAR(c.material_at(501)->rel_permittivity, 15 * std::pow(2.45, -0.1), 1e-4);
  EXPECT_NEAR(c.material_at(501)->conductivity, 0.035 * std::pow(2.45, 1.63), 1e-5);
  EXPECT_EQ(c.material_at(600)->conductivity, 1e7);
  // Transparency is asked of a free function that takes only the code, so it depends on the
  // numbering checked above and not on what the loaded catalogue says.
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
  ASSERT_TRUE(s.ok()) << s.message;
  for (size_t g = 0; g < c.group_count(); ++g) {
    const auto* group = c.group_at(static_cast<int>(g));
    ASSERT_NE(group, nullptr);
    for (const auto& m : group->materials) {
      // Thumbnail names are relative to the resources folder, not to the folder that holds the
      // catalogue.
      const std::string path = std::string(KORVANE_SOURCE_DIR) + "/resources/" + m.file_name;
      EXPECT_EQ(access(path.c_str(), R_OK), 0) << m.description << ": " << path;
    }
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// If the file cannot be opened the result is an empty string, which the loader rejects as fatal,
// so the failure shows up in shipped_catalogue.
std::string shipped_text() {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

MaterialCatalogue shipped_catalogue() {
  MaterialCatalogue c;
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a catalogue.
  EXPECT_TRUE(c.load_materials_from_buffer(shipped_text()).ok());
  return c;
}

// The measured laws of the building materials (permittivity a f^b, conductivity c f^d, f in
// GHz, and the range measured), typed from the published table.
struct TableLaw {
  int code;
  double a, b, c, d, min_ghz, max_ghz;
};
// An exponent of 0 makes the quantity constant over frequency, as for plywood's conductivity of
// 0.33. Reinforced concrete, code 1, is left out because it has no law.
const TableLaw kTable[] = {
    {0, 5.24, 0, 0.0462, 0.7822, 1, 100},        // concrete
    {2, 3.91, 0, 0.0238, 0.16, 1, 10},           // brick
    {4, 7.074, 0, 0.0055, 0.9262, 1, 60},        // marble
    {100, 2.73, 0, 0.0085, 0.9395, 1, 100},      // plasterboard
    {101, 1.48, 0, 0.0011, 1.075, 1, 100},       // ceiling board
    {102, 2.58, 0, 0.0217, 0.78, 1, 100},        // chipboard
    {103, 2.71, 0, 0.33, 0, 1, 40},              // plywood
    {200, 5.24, 0, 0.0462, 0.7822, 1, 100},      // concrete slab
    {300, 1.99, 0, 0.0047, 1.0718, 0.001, 100},  // wood
    {400, 6.31, 0, 0.0036, 1.3394, 0.1, 100},    // glass
    {500, 3, 0, 0.00015, 2.52, 1, 10},           // very dry ground
    {501, 15, -0.1, 0.035, 1.63, 1, 10},         // medium dry ground
    {502, 30, -0.4, 0.15, 1.3, 1, 10},           // wet ground
    {600, 1, 0, 1e7, 0, 1, 100},                 // metal
};

TEST(MaterialsAtFrequency, ShippedConstantsFollowTheMeasuredLawsInEveryBand) {
  const MaterialCatalogue c = shipped_catalogue();
  for (const TableLaw& t : kTable) {
    const Material* m = c.material_at(t.code);
    ASSERT_NE(m, nullptr) << t.code;
    ASSERT_TRUE(m->law) << m->description;
    for (double f : {2.45, 5.5, 6.5}) {
      SCOPED_TRACE(m->description + " at " + std::to_string(f));
      // Wavelength in metres from a frequency in GHz, so 5.5 GHz gives about 0.0545 m.
      const double wavelength = 0.29979247 / f;
      const MaterialConstants k = c.constants_at(*m, wavelength);
      // All three frequencies lie inside each range of the table, so the clamp changes nothing
      // here and clamped_to_ghz must be 0, which means that no end value was used.
      const double g = std::clamp(f, t.min_ghz, t.max_ghz);
      EXPECT_NEAR(k.rel_permittivity, t.a * std::pow(g, t.b), 1e-5 * t.a);
      EXPECT_NEAR(k.conductivity, t.c * std::pow(g, t.d), 1e-5 * k.conductivity);
      EXPECT_EQ(k.clamped_to_ghz, 0.0);
    }
    // At the catalogue's own frequency (2.45 GHz, the default wavelength's) the fixed
    // constants are used exactly, so results there do not move.
    const MaterialConstants k = c.constants_at(*m, 0.1225);
    // A wavelength of 0.1225 m is really about 2.447 GHz, so evaluating a law there would miss the
    // stored value slightly. The exact comparison shows that the stored constants themselves are
    // returned.
    EXPECT_EQ(k.rel_permittivity, m->rel_permittivity);
    EXPECT_EQ(k.conductivity, m->conductivity);
  }
  // Concrete at 5.5 GHz: the lossy constants of the law, not those of 2.45 GHz.
  const double wavelength = 0.29979247 / 5.5;
  const double sigma = 0.0462 * std::pow(5.5, 0.7822);
  double beta = 0, alpha = 0;
  lossy_medium_constants(wavelength, 5.24, 1, sigma, beta, alpha);
  EXPECT_NEAR(c.attenuation_constant(wavelength, 0), alpha, 1e-6 * alpha);
  const MediumTable w = c.wave_constants(wavelength);
  EXPECT_NEAR(w.alpha[1], alpha, 1e-6 * alpha);
  // At low loss the attenuation hardly depends on frequency except through the conductivity, which
  // grows by (5.5 / 2.45)^0.7822, about 1.88. With the conductivity of 2.45 GHz the ratio would
  // stay near 1 and this would fail.
  EXPECT_GT(alpha, 1.5 * c.attenuation_constant(0.1225, 0));
}

TEST(MaterialsAtFrequency, OutsideTheRangeTheNearerEndHoldsAndIsNamedOnce) {
  const MaterialCatalogue c = shipped_catalogue();
  const Material& brick = *c.material_at(2);
  struct Case {
    // Brick's law holds from 1 to 10 GHz. 12 GHz uses and reports 10, and 0.5 GHz uses and reports
    // 1. Exactly 10 GHz must count as inside, even after its trip through a wavelength.
    double f, used, clamped;
  } cases[] = {{12, 10, 10}, {10, 10, 0}, {0.5, 1, 1}, {7.25, 7.25, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.f);
    const MaterialConstants m = c.constants_at(brick, 0.29979247 / k.f);
    EXPECT_NEAR(m.conductivity, 0.0238 * std::pow(k.used, 0.16), 1e-9);
    EXPECT_EQ(m.clamped_to_ghz, k.clamped);
  }
  // Materials without a law (reinforced concrete, an estimate) keep their constants.
  const Material& reinforced = *c.material_at(1);
  EXPECT_EQ(c.constants_at(reinforced, 0.29979247 / 6.5).conductivity, reinforced.conductivity);

  // Brick twice (codes 2 and a copy) is named once; materials not asked about are not named.
  EXPECT_EQ(c.range_notes(0.29979247 / 12, {2, 0}),
            std::vector<std::string>{"Brick: constants of 10 GHz"});
  EXPECT_TRUE(c.range_notes(0.29979247 / 5.5, {}).empty());
  // Concrete and plasterboard start at 1 GHz, so both are named at 0.5 GHz. Wood, code 300, is
  // valid from 0.001 GHz and gives no note.
  const std::vector<std::string> low = c.range_notes(0.29979247 / 0.5, {0, 100, 300});
  EXPECT_EQ(low, (std::vector<std::string>{"Concrete: constants of 1 GHz",
                                           "Plasterboard: constants of 1 GHz"}));
}

TEST(MaterialsAtFrequency, MalformedLawsAreFatal) {
  auto with = [](const std::string& body) {
    return "<materials><group id=\"0\"><material id=\"0\">" + body +
           "</material></group></materials>";
  };
  // A law takes exactly four numbers and a range exactly two, which must be above 0 and in
  // ascending order.
  const char* bodies[] = {
      "<frequency_law> 1 2 3 </frequency_law>",
      "<frequency_law> 1 2 3 4 5 </frequency_law>",
      "<frequency_law> 1 x 3 4 </frequency_law>",
      "<frequency_law> 1 0 3 4 </frequency_law><frequency_range> 5 </frequency_range>",
      "<frequency_law> 1 0 3 4 </frequency_law><frequency_range> 10 1 </frequency_range>",
      "<frequency_law> 1 0 3 4 </frequency_law><frequency_range> 0 10 </frequency_range>",
      "<frequency_range> 1 10 </frequency_range>",  // a range without its law
  };
  for (const char* body : bodies) {
    MaterialCatalogue c;
    EXPECT_EQ(c.load_materials_from_buffer(with(body)).code, ReadStatus::kFatal) << body;
  }
  MaterialCatalogue c;
  // The range may stand before its law, so whether a range lacks a law can be decided only once
  // the whole material has been read.
  ASSERT_TRUE(c.load_materials_from_buffer(with("<frequency_range> 1 10 </frequency_range>"
                                                "<frequency_law> 2 0 0.5 1 </frequency_law>"))
                  .ok());
  EXPECT_EQ(c.material_at(0)->law, (FrequencyLaw{2, 0, 0.5, 1, 1, 10}));
}

// The shipped catalogue as a user folder holds it from before the laws.
std::string without_laws(const std::string& text) {
  // Removes the whole line, from the leading tabs to the newline, so that no blank line is left
  // behind. This relies on each law and range standing alone on a line indented with tabs.
  return std::regex_replace(text, std::regex("\t*<frequency_(law|range)>[^<]*</frequency_\\w+>\n"),
                            "");
}

TEST(MaterialsUpgrade, OnlyRecordsEqualToTheShippedOnesGetTheirLaws) {
  const std::string shipped = shipped_text();
  const std::string old = without_laws(shipped);
  // Guards the comparison below: if the pattern matched nothing, the old text would already equal
  // the shipped one and the upgrade would prove nothing.
  ASSERT_NE(old, shipped);
  int upgraded = 0;
  // An untouched old catalogue becomes the shipped one, comments and layout included.
  EXPECT_EQ(upgrade_catalogue_text(old, shipped, &upgraded), shipped);
  EXPECT_EQ(upgraded, 22);

  // The user's own brick (edited conductivity) and a renamed concrete keep their constants and
  // get no law; everything else is upgraded.
  std::string edited = old;
  // 0.027469 is brick's stored conductivity, 0.0238 * 2.45^0.16. Only the first occurrence is
  // replaced, and a text without it would make replace throw.
  edited.replace(edited.find("0.027469"), 8, "0.05");
  // The brackets and spaces make the match cover a complete description, so "Reinforced concrete"
  // and "Concrete floor slab" are not touched.
  edited.replace(edited.find("> Concrete <"), 12, "> My concrete <");
  const std::string result = upgrade_catalogue_text(edited, shipped, &upgraded);
  // The two edited records drop out of the 22, which leaves 20.
  EXPECT_EQ(upgraded, 20);
  MaterialCatalogue c;
  ASSERT_TRUE(c.load_materials_from_buffer(result).ok());
  EXPECT_FALSE(c.material_at(0)->law);
  EXPECT_FALSE(c.material_at(2)->law);
  EXPECT_EQ(c.material_at(2)->conductivity, 0.05);
  EXPECT_TRUE(c.material_at(100)->law);
  // The slab shares concrete's constants but is a record of its own, so renaming concrete does not
  // keep it from getting its law.
  EXPECT_EQ(c.material_at(200)->law, shipped_catalogue().material_at(200)->law);

  // Already upgraded, unreadable, or a catalogue of other materials: left as it is.
  const std::string others =
      "<materials><group id=\"0\"><material id=\"0\"><description>Felt</description>"
      "</material></group></materials>";
  for (const std::string& text : {shipped, std::string("<materials><group>"), others}) {
    EXPECT_EQ(upgrade_catalogue_text(text, shipped, &upgraded), text);
    // The counter still held 20 before the loop, so the function has to write 0 even when it
    // leaves the text alone.
    EXPECT_EQ(upgraded, 0);
  }
}

}  // namespace
}  // namespace korvane
