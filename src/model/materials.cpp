/*
 * Reads a catalogue of materials from XML and works out the constants a material has at a given
 * wavelength. A load empties the catalogue, runs the document through a state-machine handler into
 * local containers, and hands these to finish(), which numbers the materials and stores them only
 * when the parse succeeded. The wavelength queries go through constants_at(), which chooses
 * between fixed constants and a frequency law. The text upgrade loads both catalogues, edits the
 * user's text by byte offset, and loads the result again to check it.
 */
#include "model/materials.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvane {
namespace {

// Accepts only one nesting, and refuses with false a name that does not fit state_. A started
// group or material is pushed at once, so the values that follow are written to back() of its
// container.
class MaterialsReader : public XmlElementHandler {
 public:
  enum State { kDocument, kMaterials, kGroup, kMaterial, kValue };

  MaterialsReader(std::vector<MaterialGroup>& groups, int32_t& frequency)
      : groups_(groups), frequency_(frequency) {}

  bool start_element(std::string_view name, const char** attributes) override {
    switch (state_) {
      case kDocument:
        if (name != "materials") return false;
        state_ = kMaterials;
        return true;
      case kMaterials:
        if (name == "frequency") return enter_value(kMaterials);
        if (name == "group") {
          MaterialGroup group;
          if (!read_id(attributes, group.id)) return false;
          groups_.push_back(std::move(group));
          state_ = kGroup;
          return true;
        }
        return false;
      case kGroup:
        if (name == "description") return enter_value(kGroup);
        if (name == "material") {
          Material material;
          if (!read_id(attributes, material.id)) return false;
          groups_.back().materials.push_back(std::move(material));
          // Cleared for each new material, or a law in the previous one would let a range without
          // a law pass the check in end_element().
          law_given_ = false;
          state_ = kMaterial;
          return true;
        }
        return false;
      case kMaterial:
        if (name == "description" || name == "rel_permittivity" || name == "rel_permeability" ||
            name == "conductivity" || name == "file_name" || name == "selectable" ||
            name == "frequency_law" || name == "frequency_range") {
          return enter_value(kMaterial);
        }
        return false;
      case kValue:
        return false;  // no children inside a value element
    }
    return false;
  }

  bool end_element(std::string_view name, const std::string& text) override {
    switch (state_) {
      case kValue:
        // Left before store() runs, which still finds in parent_ the level the value belongs to;
        // parent_ changes only at the next enter_value().
        state_ = parent_;
        return store(name, text);
      case kMaterial:
        state_ = kGroup;
        // A range belongs to a law: alone it would turn the material into free space.
        return law_given_ || !groups_.back().materials.back().law;
      case kGroup:
        state_ = kMaterials;
        return true;
      case kMaterials:
        state_ = kDocument;
        return true;
      case kDocument:
        return false;
    }
    return false;
  }

 private:
  bool enter_value(State parent) {
    parent_ = parent;
    state_ = kValue;
    return true;
  }

  static bool read_id(const char** attributes, int32_t& id) {
    const char* value = first_attribute(attributes, "id");
    return value != nullptr && scan_i32(value, id);
  }

  // Exactly `count` numbers separated by white space, all finite.
  static bool scan_f64_list(const std::string& text, double* out, int count) {
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
      char* end = nullptr;
      out[i] = std::strtod(p, &end);
      if (end == p || !std::isfinite(out[i])) return false;
      p = end;
    }
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return *p == '\0';
  }

  bool store(std::string_view name, const std::string& text) {
    if (parent_ == kMaterials) return scan_i32(text, frequency_);
    if (parent_ == kGroup) {
      groups_.back().description = trim_white(text);
      return true;
    }
    Material& m = groups_.back().materials.back();
    if (name == "description") {
      m.description = trim_white(text);
      return true;
    }
    if (name == "file_name") {
      m.file_name = trim_spaces_tabs(text);
      return true;
    }
    if (name == "selectable") {
      int32_t flag = 1;
      if (!scan_i32(text, flag)) return false;
      m.selectable = flag != 0;
      return true;
    }
    if (name == "frequency_law") {
      double v[4];
      if (!scan_f64_list(text, v, 4)) return false;
      // Starts from a law that frequency_range may already have created, so the two elements can
      // come in either order without one wiping the other's fields.
      FrequencyLaw law = m.law.value_or(FrequencyLaw{});
      law.a = v[0];
      law.b = v[1];
      law.c = v[2];
      law.d = v[3];
      m.law = law;
      law_given_ = true;
      return true;
    }
    if (name == "frequency_range") {
      double v[2];
      // constants_at() takes max_ghz > 0 as the sign that a range exists, and std::clamp needs min
      // <= max. So "1 10" and "5 5" pass, while "0 10" and "10 1" are refused.
      if (!scan_f64_list(text, v, 2) || !(v[0] > 0) || !(v[1] >= v[0])) return false;
      FrequencyLaw law = m.law.value_or(FrequencyLaw{});
      law.min_ghz = v[0];
      law.max_ghz = v[1];
      m.law = law;
      return true;
    }
    if (name == "rel_permittivity") return scan_f64(text, m.rel_permittivity);
    if (name == "rel_permeability") return scan_f64(text, m.rel_permeability);
    // Only conductivity is left, because start_element() lets no other name through. A new value
    // element needs its own branch above, or its number would land here.
    return scan_f64(text, m.conductivity);
  }

  std::vector<MaterialGroup>& groups_;
  int32_t& frequency_;
  State state_ = kDocument;
  State parent_ = kDocument;
  bool law_given_ = false;  // the current material has a frequency_law element
};

ReadStatus finish(const XmlParseResult& parsed, std::vector<MaterialGroup>& groups,
                  int32_t frequency, std::vector<MaterialGroup>& out_groups,
                  int32_t& out_frequency) {
  if (!parsed.ok) {
    out_groups.clear();
    out_frequency = 0;
    ReadStatus status;
    status.code = ReadStatus::kFatal;
    append_format(status.message, "Materials %s at line %lu\n", parsed.error_text.c_str(),
                  parsed.line);
    return status;
  }
  // Numbering runs on across groups: with 3 and 2 materials the indices are 1 to 3 and 4 to 5.
  // wave_constants() uses these numbers as subscripts without a check.
  int32_t index = 1;
  for (MaterialGroup& g : groups) {
    for (Material& m : g.materials) m.index = index++;
  }
  out_groups = std::move(groups);
  out_frequency = frequency;
  return ReadStatus::success();
}

}  // namespace

// Rounds to two decimals: 0.1225 m gives 2.4473, which becomes 2.45.
double material_frequency_ghz(double wavelength) {
  return std::round(0.29979247 / wavelength * 100) / 100;
}

MaterialConstants MaterialCatalogue::constants_at(const Material& m, double wavelength) const {
  MaterialConstants c;
  c.rel_permittivity = m.rel_permittivity;
  c.rel_permeability = m.rel_permeability;
  c.conductivity = m.conductivity;
  if (!m.law) return c;
  double f = material_frequency_ghz(wavelength);
  // Exact comparison works because both sides are the nearest double to the same decimal: 245 /
  // 100 and 2450 / 1000.0 are both 2.45. At this frequency the fixed constants win, even outside
  // the law's range.
  if (frequency_ > 0 && f == reference_ghz()) return c;
  const FrequencyLaw& law = *m.law;
  if (law.max_ghz > 0) {
    // With a range of 1 to 10 GHz, a carrier of 28 is evaluated at 10 and clamped_to_ghz becomes
    // 10; a carrier of 5 leaves it 0.
    const double inside = std::clamp(f, law.min_ghz, law.max_ghz);
    if (inside != f) c.clamped_to_ghz = inside;
    f = inside;
  }
  // Very long waves round to 0 GHz (60 m gives 0.004997), where a negative exponent would make
  // pow() infinite; the fixed constants are returned instead.
  if (!(f > 0)) return c;
  c.rel_permittivity = law.a * std::pow(f, law.b);
  c.conductivity = law.c * std::pow(f, law.d);
  return c;
}

std::vector<std::string> MaterialCatalogue::range_notes(double wavelength,
                                                        const std::set<int32_t>& codes) const {
  std::vector<std::string> notes;
  for (size_t g = 0; g < groups_.size(); ++g) {
    for (size_t k = 0; k < groups_[g].materials.size(); ++k) {
      const auto code = static_cast<int32_t>(g * 100 + k);
      if (!codes.empty() && codes.count(code) == 0) continue;
      const Material& m = groups_[g].materials[k];
      const MaterialConstants c = constants_at(m, wavelength);
      if (c.clamped_to_ghz <= 0) continue;
      std::string line;
      append_format(line, "%s: constants of %g GHz", m.description.c_str(), c.clamped_to_ghz);
      // Compared as finished text, so two materials with the same description and the same limit
      // give one line. The lines keep catalogue order.
      if (std::find(notes.begin(), notes.end(), line) == notes.end()) notes.push_back(line);
    }
  }
  return notes;
}

// beta and alpha differ only in the sign before the 1. With conductivity 0, a is 0 and root is 1,
// so alpha is 0 and beta is omega * sqrt(mu * eps). Wavelength and permittivity must not be 0,
// since both end up as divisors.
void lossy_medium_constants(double wavelength, double rel_permittivity, double rel_permeability,
                            double conductivity, double& beta, double& alpha) {
  const double omega = kOmegaTimesWavelength / wavelength;
  const double eps = kEpsilon0 * rel_permittivity;
  const double mu = kMu0 * rel_permeability;
  const double a = conductivity / (omega * eps);
  const double root = std::sqrt(1.0 + a * a);
  beta = omega * std::sqrt(mu * eps * (root + 1.0) / 2.0);
  alpha = omega * std::sqrt(mu * eps * (root - 1.0) / 2.0);
}

ReadStatus MaterialCatalogue::load_materials(const std::string& path) {
  clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ReadStatus status;
    status.code = ReadStatus::kNotFound;
    append_format(status.message, "Error! Materials file not found: (%s)\n", path.c_str());
    return status;
  }
  std::vector<MaterialGroup> groups;
  int32_t frequency = 0;
  MaterialsReader reader(groups, frequency);
  XmlParseResult parsed = parse_xml_stream(file, reader, kXmlTextLimit);
  std::fclose(file);
  return finish(parsed, groups, frequency, groups_, frequency_);
}

ReadStatus MaterialCatalogue::load_materials_from_buffer(const std::string& data) {
  clear();
  std::vector<MaterialGroup> groups;
  int32_t frequency = 0;
  MaterialsReader reader(groups, frequency);
  XmlParseResult parsed = parse_xml_buffer(data, reader, kXmlTextLimit);
  return finish(parsed, groups, frequency, groups_, frequency_);
}

size_t MaterialCatalogue::material_count() const {
  size_t n = 0;
  for (const MaterialGroup& g : groups_) n += g.materials.size();
  return n;
}

const MaterialGroup* MaterialCatalogue::group_at(int32_t position) const {
  if (position < 0 || static_cast<size_t>(position) >= groups_.size()) return nullptr;
  return &groups_[static_cast<size_t>(position)];
}

// Code 606 splits into group 6 and position 6, so a code reaches positions 0 to 99 of a group. A
// position past the group's end gives null.
const Material* MaterialCatalogue::material_at(int32_t code) const {
  if (code < 0) return nullptr;
  const MaterialGroup* group = group_at(code / 100);
  const size_t position = static_cast<size_t>(code % 100);
  if (group == nullptr || position >= group->materials.size()) return nullptr;
  return &group->materials[position];
}

std::complex<double> MediumTable::index(int32_t m) const {
  // Answered without touching beta, so that free space has an index even in an empty table. Other
  // values of m need a filled table and must be below count().
  if (m == 0) return std::complex<double>(n.empty() ? 1.0 : n[0]);
  const auto i = static_cast<size_t>(m);
  return std::complex<double>(beta[i], alpha[i]) / beta[0];
}

// Entry 0 is set by hand and the rest are placed by m.index, which finish() numbered 1 to
// material_count(), so each slot is filled once whatever the grouping.
MediumTable MaterialCatalogue::wave_constants(double wavelength) const {
  MediumTable w;
  const size_t count = 1 + material_count();
  w.n.resize(count);
  w.beta.resize(count);
  w.alpha.resize(count);
  const double omega = kOmegaTimesWavelength / wavelength;
  w.n[0] = 1.0;
  w.beta[0] = omega * std::sqrt(kMu0Epsilon0);
  w.alpha[0] = 0.0;
  for (const MaterialGroup& g : groups_) {
    for (const Material& m : g.materials) {
      const auto k = static_cast<size_t>(m.index);
      const MaterialConstants c = constants_at(m, wavelength);
      w.n[k] = std::sqrt(c.rel_permittivity * c.rel_permeability);
      lossy_medium_constants(wavelength, c.rel_permittivity, c.rel_permeability, c.conductivity,
                             w.beta[k], w.alpha[k]);
    }
  }
  return w;
}

// A product eps_r * mu_r of 4 gives 1 - 0.70710678 / sqrt(3.5), about 0.622, and a product of 1
// gives about 0, in line with entry 0. The product must be above 0.5.
std::vector<double> MaterialCatalogue::lateral_shift_factors(double wavelength) const {
  std::vector<double> f(1 + material_count(), 0.0);
  for (const MaterialGroup& g : groups_) {
    for (const Material& m : g.materials) {
      const MaterialConstants c = constants_at(m, wavelength);
      f[static_cast<size_t>(m.index)] =
          1.0 - 0.70710678 / std::sqrt(c.rel_permittivity * c.rel_permeability - 0.5);
    }
  }
  return f;
}

double MaterialCatalogue::attenuation_constant(double wavelength, int32_t code) const {
  const Material* m = material_at(code);
  if (m == nullptr) return 0.0;
  double beta = 0, alpha = 0;
  const MaterialConstants c = constants_at(*m, wavelength);
  lossy_medium_constants(wavelength, c.rel_permittivity, c.rel_permeability, c.conductivity, beta,
                         alpha);
  return alpha;
}

namespace {

// The shortest "%.*g" text that reads back as `v`.
std::string round_trip_text(double v) {
  char text[40];
  // %g drops trailing zeros, so 0.1 comes back as "0.1" at precision 6. Seventeen significant
  // digits identify any finite IEEE double, so the text reads back exactly, which the final check
  // in upgrade_catalogue_text() depends on.
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// Offsets of the closing tags "</material>" in file order, skipping comments,
// CDATA sections and processing instructions.
std::vector<size_t> material_end_tags(const std::string& text) {
  std::vector<size_t> ends;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    auto skip_to = [&](const char* close) {
      const size_t e = text.find(close, i);
      i = e == std::string::npos ? text.size() : e + std::strlen(close);
    };
    if (text.compare(i, 4, "<!--") == 0) {
      skip_to("-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      skip_to("]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      skip_to("?>");
    } else {
      if (text.compare(i, 11, "</material>") == 0) ends.push_back(i);
      ++i;
    }
  }
  return ends;
}

// Compares the parsed numbers exactly: 5.0 and 5.00 are equal, while a constant the user changed
// even slightly keeps the record from being upgraded.
bool same_fixed_constants(const Material& a, const Material& b) {
  return a.description == b.description && a.rel_permittivity == b.rel_permittivity &&
         a.rel_permeability == b.rel_permeability && a.conductivity == b.conductivity;
}

}  // namespace

std::string upgrade_catalogue_text(const std::string& user_text, const std::string& shipped_text,
                                   int* upgraded) {
  *upgraded = 0;
  MaterialCatalogue user, shipped;
  if (!user.load_materials_from_buffer(user_text).ok() ||
      !shipped.load_materials_from_buffer(shipped_text).ok()) {
    return user_text;
  }
  // The records to upgrade, by their position in file order.
  std::vector<std::pair<size_t, const FrequencyLaw*>> wanted;
  size_t position = 0;
  for (size_t g = 0; g < user.groups().size(); ++g) {
    const auto& materials = user.groups()[g].materials;
    // position counts on across groups and so follows the order of the closing tags, while the
    // shipped record is looked up by code.
    for (size_t k = 0; k < materials.size(); ++k, ++position) {
      const Material* theirs = shipped.material_at(static_cast<int32_t>(g * 100 + k));
      if (theirs == nullptr || !theirs->law || materials[k].law) continue;
      if (!same_fixed_constants(materials[k], *theirs)) continue;
      // Points into shipped, which must stay loaded and unchanged until the last comparison below.
      wanted.emplace_back(position, &*theirs->law);
    }
  }
  const std::vector<size_t> ends = material_end_tags(user_text);
  // After the loops position is the number of materials. If the closing tags are not as many, for
  // instance because of a self-closing material element, ends[at] could belong to another record.
  if (wanted.empty() || ends.size() != position) return user_text;

  std::string out;
  size_t copied = 0;
  // wanted is in ascending order, so copied only moves forward and the stretches between
  // insertions are taken over byte for byte.
  for (const auto& [at, law] : wanted) {
    const size_t end = ends[at];
    // The new elements go on lines of their own, indented as the closing tag's line is,
    // one tab deeper.
    const size_t line = user_text.rfind('\n', end);
    const size_t line_start = line == std::string::npos ? 0 : line + 1;
    const std::string indent = user_text.substr(line_start, end - line_start);
    const bool own_line = indent.find_first_not_of(" \t") == std::string::npos;
    // When the tag has its line to itself, copying stops at the line start and the tag's own
    // indent follows with the next stretch. Otherwise the elements go inline, right before the
    // tag.
    out.append(user_text, copied, (own_line ? line_start : end) - copied);
    const std::string lead = own_line ? indent + "\t" : "";
    const std::string tail = own_line ? "\n" : "";
    out += lead + "<frequency_law> " + round_trip_text(law->a) + " " + round_trip_text(law->b) +
           " " + round_trip_text(law->c) + " " + round_trip_text(law->d) + " </frequency_law>" +
           tail;
    // The reader refuses a range that starts at 0, so a law without a range must not write one.
    if (law->max_ghz > 0) {
      out += lead + "<frequency_range> " + round_trip_text(law->min_ghz) + " " +
             round_trip_text(law->max_ghz) + " </frequency_range>" + tail;
    }
    copied = own_line ? line_start : end;
  }
  out.append(user_text, copied, std::string::npos);

  // The result must read as the user's catalogue with exactly these laws added.
  MaterialCatalogue check;
  if (!check.load_materials_from_buffer(out).ok() ||
      check.material_count() != user.material_count()) {
    return user_text;
  }
  size_t next = 0;
  position = 0;
  for (size_t g = 0; g < user.groups().size(); ++g) {
    const auto& before = user.groups()[g].materials;
    const auto& after = check.groups()[g].materials;
    for (size_t k = 0; k < before.size(); ++k, ++position) {
      const bool upgrade = next < wanted.size() && wanted[next].first == position;
      // What this record must now hold. The comparison below is exact, which works because the
      // inserted numbers read back unchanged.
      const std::optional<FrequencyLaw> law =
          upgrade ? std::optional<FrequencyLaw>(*wanted[next].second) : before[k].law;
      if (upgrade) ++next;
      if (!same_fixed_constants(before[k], after[k]) || after[k].law != law ||
          after[k].file_name != before[k].file_name ||
          after[k].selectable != before[k].selectable) {
        return user_text;
      }
    }
  }
  *upgraded = static_cast<int>(wanted.size());
  return out;
}

}  // namespace korvane
