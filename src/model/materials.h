// Catalogue of building materials with their electromagnetic constants, read
// from "materials.xml". Walls name a material by its code: group position *
// 100 + material position, both counted from 0 in file order.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/xml_reader.h"

namespace korvane {

// Fixed codes the program relies on.
inline constexpr int32_t kMaterialGlassGroup = 4;  // every material of group 4 is drawn transparent
inline constexpr int32_t kMaterialGlass = 400;     // what new glass gets
inline constexpr int32_t kMaterialWoodPanel = 301;  // what new panels get
inline constexpr int32_t kMaterialMetal = 600;      // the door/window material that is an obstacle
inline constexpr int32_t kMaterialCoatedGlass = 606;  // metal-coated glass, drawn transparent

// Physical constants of the wave calculations.
inline constexpr double kEpsilon0 = 8.85418782e-12;
inline constexpr double kMu0 = 3.14159265358979323846 * 4e-7;
inline constexpr double kMu0Epsilon0 = 1.112650056352649e-17;
// omega = kOmegaTimesWavelength / wavelength (2 pi * 299 792 448).
inline constexpr double kOmegaTimesWavelength = 1883651504.4770002;

// How a material's constants follow the carrier frequency f in GHz, as the
// building-material measurements of ITU-R P.2040 state them: relative
// permittivity a * f^b and conductivity c * f^d (S/m), measured from
// `min_ghz` to `max_ghz`. Outside that range the constants of the nearer end
// are used.
struct FrequencyLaw {
  double a = 1, b = 0, c = 0, d = 0;
  double min_ghz = 0, max_ghz = 0;  // 0, 0: no stated range

  bool operator==(const FrequencyLaw&) const = default;
};

// A material's constants at one carrier frequency.
struct MaterialConstants {
  double rel_permittivity = 1;
  double rel_permeability = 1;
  double conductivity = 0;
  // The end of the law's range whose constants were used when the carrier
  // lies outside it; 0 when inside (or without a law).
  double clamped_to_ghz = 0;
};

// The carrier frequency in GHz at which material constants are evaluated: the
// frequency of `wavelength` to 10 MHz, as it is entered and shown (the
// default wavelength 0.1225 m is the 2.45 GHz of the catalogue).
double material_frequency_ghz(double wavelength);

struct Material {
  int32_t id = 0;     // the file's id attribute; not used for look-ups
  int32_t index = 0;  // 1, 2, 3, ... over all groups in order; 0 is free space
  std::string description = "unknown material";
  double rel_permittivity = 1.0;
  double rel_permeability = 1.0;
  double conductivity = 0.0;  // S/m
  std::string file_name;      // thumbnail picture in the resources folder
  // Offered in the material picker; a catalogue keeps materials that no wall should be given
  // (element `selectable` 0) so that the codes after them stay where they are.
  bool selectable = true;
  // Optional elements `frequency_law` ("a b c d") and `frequency_range`
  // ("min max", GHz). Without a law the three constants above hold at every
  // frequency; with one they hold at the catalogue's `frequency` and the law
  // gives them elsewhere.
  std::optional<FrequencyLaw> law;
};

struct MaterialGroup {
  int32_t id = 0;
  std::string description = "unknown group";
  std::vector<Material> materials;
};

// The medium table every engine reads: per-medium constants at the
// calculation's wavelength, entry 0 free space, entry k the material with
// index k (its catalogue position + 1).
struct MediumTable {
  std::vector<double> n;      // refractive index sqrt(eps_r * mu_r)
  std::vector<double> beta;   // phase constant, rad/m
  std::vector<double> alpha;  // attenuation constant, Np/m
  int32_t count() const { return static_cast<int32_t>(beta.size()); }
  // Complex refractive index (beta + i alpha) / beta[0]: the real index of a
  // lossless medium, and the loss of a conducting one.
  std::complex<double> index(int32_t m) const;
};

// Phase and attenuation constants of a lossy medium at a wavelength.
void lossy_medium_constants(double wavelength, double rel_permittivity, double rel_permeability,
                            double conductivity, double& beta, double& alpha);

// Whether walls of this material are drawn transparent (group 4 and 606).
inline bool material_is_transparent(int32_t code) {
  return code / 100 == kMaterialGlassGroup || code == kMaterialCoatedGlass;
}

class MaterialCatalogue {
 public:
  // Reads the catalogue, replacing what was held. A missing file gives an
  // empty catalogue and kNotFound with "Error! Materials file not found: (%s)\n";
  // a malformed file gives an empty catalogue and kFatal with
  // "Materials %s at line %lu\n" (the program's shell ends with code 1).
  ReadStatus load_materials(const std::string& path);
  // The same reader over a document in memory.
  ReadStatus load_materials_from_buffer(const std::string& data);

  const std::vector<MaterialGroup>& groups() const { return groups_; }
  size_t group_count() const { return groups_.size(); }
  // Number of materials over all groups.
  size_t material_count() const;
  int32_t frequency() const { return frequency_; }

  // The group at a position, or null when there is none.
  const MaterialGroup* group_at(int32_t position) const;
  // The material with this code, or null when the code names no material.
  const Material* material_at(int32_t code) const;

  // The constants of a material at the carrier of `wavelength`: its fixed
  // constants without a law or at the catalogue's frequency, else the law's
  // (at the nearer end of its range outside it).
  MaterialConstants constants_at(const Material& m, double wavelength) const;

  // 1 + material_count() entries each, every material at the carrier of
  // `wavelength`.
  MediumTable wave_constants(double wavelength) const;
  // Entry 0 = 0, entry k = 1 - 0.70710678 / sqrt(eps_r * mu_r - 0.5), eps_r
  // at the carrier of `wavelength`.
  std::vector<double> lateral_shift_factors(double wavelength) const;
  // Alpha of one material at `wavelength`; 0 for a code that names no material.
  double attenuation_constant(double wavelength, int32_t code) const;

  // One line per material of `codes` (all when empty) whose law's range does
  // not hold the carrier of `wavelength`, e.g. "Brick: constants of 10 GHz",
  // each material named once.
  std::vector<std::string> range_notes(double wavelength, const std::set<int32_t>& codes) const;

  // The catalogue frequency in GHz (its `frequency` element, in MHz).
  double reference_ghz() const { return frequency_ / 1000.0; }

  void clear() {
    groups_.clear();
    frequency_ = 0;
  }

 private:
  std::vector<MaterialGroup> groups_;
  int32_t frequency_ = 0;
};

// Brings a user's catalogue up to the shipped one: every record of `user_text` that still
// equals the shipped record with the same code (description and the three constants) and has
// no frequency law gets the shipped record's law and range, inserted as two elements before
// its closing tag; everything else in the file stays as it is, comments included. Returns the
// new text and the number of records upgraded in `*upgraded`; the text unchanged when there is
// nothing to do or either catalogue does not read.
std::string upgrade_catalogue_text(const std::string& user_text, const std::string& shipped_text,
                                   int* upgraded);

}  // namespace korvane
