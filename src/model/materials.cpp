/*
 * Turns the materials XML into groups of materials and derives wave-propagation constants from
 * them. Both load methods empty the catalogue, let a state-machine reader fill local lists, and
 * hand these to finish(), which either numbers the materials and moves the lists in or leaves the
 * catalogue empty. Look-ups then go by code, while the arrays of constants are ordered by the
 * running index that finish() assigned. The two numberings differ, so a code must be resolved to a
 * material before its index can be used in an array.
 */
#include "model/materials.h"

#include <cmath>
#include <cstdio>

namespace korvane {
namespace {

// Tracks the nesting depth in state_ and appends to the caller's lists as elements open. It holds
// references, so the lists must outlive the parse. Elements a material leaves out keep the
// defaults of Material, and a repeated one overwrites the earlier value.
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
          // Pushed when the element opens, not when it closes, so that the values inside can be
          // stored through back().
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
          state_ = kMaterial;
          return true;
        }
        return false;
      case kMaterial:
        // Names accepted here must also be handled in store(), whose last line takes whatever is
        // left as the conductivity.
        if (name == "description" || name == "rel_permittivity" || name == "rel_permeability" ||
            name == "conductivity" || name == "file_name" || name == "selectable") {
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
        // Back to the enclosing element first; parent_ itself stays set and tells store() where
        // the value belongs.
        state_ = parent_;
        return store(name, text);
      case kMaterial:
        state_ = kGroup;
        return true;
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
  // Value elements are leaves, so one remembered parent is enough and no stack is needed.
  bool enter_value(State parent) {
    parent_ = parent;
    state_ = kValue;
    return true;
  }

  // False when the id attribute is absent or is not accepted as an integer, which rejects the
  // whole group or material.
  static bool read_id(const char** attributes, int32_t& id) {
    const char* value = first_attribute(attributes, "id");
    return value != nullptr && scan_i32(value, id);
  }

  bool store(std::string_view name, const std::string& text) {
    if (parent_ == kMaterials) return scan_i32(text, frequency_);
    if (parent_ == kGroup) {
      groups_.back().description = trim_white(text);
      return true;
    }
    // Both back() calls have an element to return: kMaterial is entered only after a group and a
    // material have been pushed.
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
      // Any non-zero number counts as selectable.
      m.selectable = flag != 0;
      return true;
    }
    if (name == "rel_permittivity") return scan_f64(text, m.rel_permittivity);
    if (name == "rel_permeability") return scan_f64(text, m.rel_permeability);
    return scan_f64(text, m.conductivity);
  }

  std::vector<MaterialGroup>& groups_;
  int32_t& frequency_;
  State state_ = kDocument;
  State parent_ = kDocument;
};

ReadStatus finish(const XmlParseResult& parsed, std::vector<MaterialGroup>& groups,
                  int32_t frequency, std::vector<MaterialGroup>& out_groups,
                  int32_t& out_frequency) {
  if (!parsed.ok) {
    // Groups read before the error are dropped, so callers see a complete catalogue or none.
    out_groups.clear();
    out_frequency = 0;
    ReadStatus status;
    status.code = ReadStatus::kFatal;
    append_format(status.message, "Materials %s at line %lu\n", parsed.error_text.c_str(),
                  parsed.line);
    return status;
  }
  // Numbering runs on across groups: with 3 materials in the first group and 2 in the second, the
  // second group starts at index 4 although its first code is 100. Index 0 stays free for free
  // space.
  int32_t index = 1;
  for (MaterialGroup& g : groups) {
    for (Material& m : g.materials) m.index = index++;
  }
  out_groups = std::move(groups);
  out_frequency = frequency;
  return ReadStatus::success();
}

}  // namespace

// Takes the wavelength in metres, which must be above 0. The ratio a compares conduction with
// displacement current: a = 0.75 gives root = 1.25, so beta is omega * sqrt(mu * eps) times
// sqrt(1.125) and alpha the same times sqrt(0.125). Without conductivity root is 1 and alpha is 0.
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
  // Done before the file is opened, so a missing file also leaves no old materials behind.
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

// Code 301 splits into group 3, position 1. Two digits hold the position, so a code reaches only
// the first 100 materials of a group.
const Material* MaterialCatalogue::material_at(int32_t code) const {
  if (code < 0) return nullptr;
  const MaterialGroup* group = group_at(code / 100);
  const size_t position = static_cast<size_t>(code % 100);
  if (group == nullptr || position >= group->materials.size()) return nullptr;
  return &group->materials[position];
}

WaveConstants MaterialCatalogue::wave_constants(double wavelength) const {
  WaveConstants w;
  const size_t count = 1 + material_count();
  w.n.resize(count);
  w.beta.resize(count);
  w.alpha.resize(count);
  const double omega = kOmegaTimesWavelength / wavelength;
  w.n[0] = 1.0;
  // Free space gives 2 pi / wavelength, about 50.27 rad/m at 0.125 m.
  w.beta[0] = omega * std::sqrt(kMu0Epsilon0);
  w.alpha[0] = 0.0;
  for (const MaterialGroup& g : groups_) {
    for (const Material& m : g.materials) {
      // Indices run from 1 to material_count(), which is why the arrays have one entry more than
      // there are materials.
      const auto k = static_cast<size_t>(m.index);
      // The refractive index leaves conductivity out; losses show up in beta and alpha only.
      w.n[k] = std::sqrt(m.rel_permittivity * m.rel_permeability);
      lossy_medium_constants(wavelength, m.rel_permittivity, m.rel_permeability, m.conductivity,
                             w.beta[k], w.alpha[k]);
    }
  }
  return w;
}

std::vector<double> MaterialCatalogue::lateral_shift_factors() const {
  std::vector<double> f(1 + material_count(), 0.0);
  for (const MaterialGroup& g : groups_) {
    for (const Material& m : g.materials) {
      // The product of the two constants must exceed 0.5 for a real root. A product of 1 gives 0,
      // as for free space, and 4.5 gives 1 - 0.70710678 / 2, about 0.646.
      f[static_cast<size_t>(m.index)] =
          1.0 - 0.70710678 / std::sqrt(m.rel_permittivity * m.rel_permeability - 0.5);
    }
  }
  return f;
}

double MaterialCatalogue::attenuation_constant(double wavelength, int32_t code) const {
  const Material* m = material_at(code);
  // An unknown code gives the same 0 as a material without conductivity.
  if (m == nullptr) return 0.0;
  double beta = 0, alpha = 0;
  lossy_medium_constants(wavelength, m->rel_permittivity, m->rel_permeability, m->conductivity,
                         beta, alpha);
  return alpha;
}

}  // namespace korvane
