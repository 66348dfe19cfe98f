/*
 * Loads the texture list from XML, answers lookups by id or by position, and writes the list back.
 * Both loaders empty the catalogue first, let the parser drive TexturesReader into a local vector,
 * and hand that to finish, which takes it over only after its checks pass and then builds the id
 * table. Changes raise the modified flag, which save_textures consults before it writes anything.
 */
#include "model/textures.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/atomic_file.h"

namespace korvane {
namespace {

// Follows the nesting with one state per level: an opening tag goes one level down, a closing tag
// one up. A tag that does not belong at its level is answered with false.
class TexturesReader : public XmlElementHandler {
 public:
  explicit TexturesReader(std::vector<Texture>& entries) : entries_(entries) {}

  bool start_element(std::string_view name, const char** attributes) override {
    switch (state_) {
      case kDocument:
        if (name != "textures") return false;
        state_ = kTextures;
        return true;
      case kTextures: {
        if (name != "texture") return false;
        const char* id = first_attribute(attributes, "id");
        Texture t;
        if (id == nullptr || !scan_i32(id, t.id)) return false;
        // The entry is added before its values arrive, so that store can write into
        // entries_.back(). Without a readable id nothing is added.
        entries_.push_back(std::move(t));
        state_ = kTexture;
        return true;
      }
      case kTexture:
        if (name == "tex_file" || name == "tex_normals" || name == "tex_height" ||
            name == "vert_offset" || name == "hor_offset" || name == "shininess" ||
            name == "ambient_color" || name == "diffuse_color" || name == "specular_color") {
          state_ = kValue;
          return true;
        }
        return false;
      case kValue:
        return false;
    }
    return false;
  }

  bool end_element(std::string_view name, const std::string& text) override {
    switch (state_) {
      // The text of a value is complete only at its closing tag, so it is converted here rather
      // than in start_element.
      case kValue:
        state_ = kTexture;
        return store(name, text);
      case kTexture:
        state_ = kTextures;
        return true;
      case kTextures:
        state_ = kDocument;
        return true;
      case kDocument:
        return false;
    }
    return false;
  }

 private:
  enum State { kDocument, kTextures, kTexture, kValue };

  // The writer puts a blank on each side of a name, and the reader keeps
  // kXmlTextLimit bytes of element text: a longer name is cut here (at a whole
  // UTF-8 character) so that whatever is written reads back unchanged.
  static std::string fit_name(std::string name) {
    constexpr size_t kLongest = kXmlTextLimit - 2;
    if (name.size() <= kLongest) return name;
    // name[n] is the first byte dropped. While it is a UTF-8 continuation byte the cut would split
    // a character, so n moves back to that character's first byte: with a three-byte character
    // starting at kLongest - 1, n ends at kLongest - 1 and the whole character goes.
    size_t n = kLongest;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name.resize(n);
    // The cut can leave white space at the end, which the next reading would trim away.
    return trim_white(name);
  }

  static bool color(const std::string& text, std::array<float, 4>& out) {
    // Read into a local array first, so that a text that cannot be read leaves the colour as it
    // was.
    double v[4];
    if (!scan_f64_n(text, v, 4)) return false;
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<float>(v[i]);
    return true;
  }

  bool store(std::string_view name, const std::string& text) {
    Texture& t = entries_.back();
    if (name == "tex_file") {
      t.tex_file = fit_name(trim_white(text));
    } else if (name == "tex_normals") {
      t.tex_normals = fit_name(trim_white(text));
    } else if (name == "tex_height") {
      return scan_f64(text, t.tex_height);
    } else if (name == "vert_offset") {
      return scan_f64(text, t.vert_offset);
    } else if (name == "hor_offset") {
      return scan_f64(text, t.hor_offset);
    } else if (name == "shininess") {
      double v;
      if (!scan_f64(text, v)) return false;
      t.shininess = static_cast<float>(v);
    } else if (name == "ambient_color") {
      return color(text, t.ambient_color);
    } else if (name == "diffuse_color") {
      return color(text, t.diffuse_color);
    } else {
      // Only specular_color is left, as start_element lets no other name through to here.
      return color(text, t.specular_color);
    }
    return true;
  }

  std::vector<Texture>& entries_;
  State state_ = kDocument;
};

}  // namespace

// "wood.jpg" gives "wood_s.png". A name shorter than four characters, the empty one included,
// gives the bare "_s.png".
std::string Texture::preview_file() const {
  if (tex_file.size() < 4) return "_s.png";
  return tex_file.substr(0, tex_file.size() - 4) + "_s.png";
}

void TextureCatalogue::clear() {
  entries_.clear();
  id_table_.clear();
  modified_ = false;
}

ReadStatus TextureCatalogue::finish(const XmlParseResult& parsed, std::vector<Texture>& entries) {
  ReadStatus status;
  if (!parsed.ok) {
    status.code = ReadStatus::kFatal;
    append_format(status.message, "Textures %s at line %lu\n", parsed.error_text.c_str(),
                  parsed.line);
    return status;
  }
  // Starting at 0 gives an empty document a table with one unused slot.
  int32_t largest = 0;
  for (const Texture& t : entries) largest = std::max(largest, t.id);
  if (largest > kTextureMaxId) {
    status.code = ReadStatus::kFatal;
    status.message = "Textures xml too big\n";
    return status;
  }
  entries_ = std::move(entries);
  id_table_.assign(static_cast<size_t>(largest) + 1, -1);
  // A negative id names no slot: such an entry is listed but cannot be found by id.
  for (size_t i = 0; i < entries_.size(); ++i) {
    // With ids 2, 0, 2 the table becomes 1, -1, 2: a later entry takes the slot of an earlier one
    // with the same id, which stays reachable by position.
    if (entries_[i].id >= 0)
      id_table_[static_cast<size_t>(entries_[i].id)] = static_cast<int32_t>(i);
  }
  modified_ = false;
  return status;
}

ReadStatus TextureCatalogue::load_textures(const std::string& path) {
  clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ReadStatus status;
    status.code = ReadStatus::kNotFound;
    append_format(status.message, "Error! Textures file not found: (%s)\n", path.c_str());
    return status;
  }
  std::vector<Texture> entries;
  TexturesReader reader(entries);
  XmlParseResult parsed = parse_xml_stream(file, reader, kXmlTextLimit);
  std::fclose(file);
  return finish(parsed, entries);
}

ReadStatus TextureCatalogue::load_textures_from_buffer(const std::string& data) {
  clear();
  std::vector<Texture> entries;
  TexturesReader reader(entries);
  XmlParseResult parsed = parse_xml_buffer(data, reader, kXmlTextLimit);
  return finish(parsed, entries);
}

// Numbers are written with %g, so six significant digits survive: 1.2345678 is stored as 1.23457.
// The order of the value elements is free, as the reader goes by their names.
std::string TextureCatalogue::to_xml() const {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!--textures used for rendering materials-->\n";
  out += "<textures>\n";
  const char* s = "\t";
  for (const Texture& t : entries_) {
    append_format(out, "%s<texture id=\"%i\">\n", s, t.id);
    append_format(out, "%s\t<tex_file> %s </tex_file>\n", s, xml_escape_text(t.tex_file).c_str());
    append_format(out, "%s\t<tex_normals> %s </tex_normals>\n", s,
                  xml_escape_text(t.tex_normals).c_str());
    append_format(out, "%s\t<tex_height> %g </tex_height>\n", s, t.tex_height);
    append_format(out, "%s\t<vert_offset> %g </vert_offset>\n", s, t.vert_offset);
    append_format(out, "%s\t<hor_offset> %g </hor_offset>\n", s, t.hor_offset);
    const auto& a = t.ambient_color;
    const auto& d = t.diffuse_color;
    const auto& p = t.specular_color;
    append_format(out, "%s\t<ambient_color> %g %g %g %g </ambient_color>\n", s, a[0], a[1], a[2],
                  a[3]);
    append_format(out, "%s\t<diffuse_color> %g %g %g %g </diffuse_color>\n", s, d[0], d[1], d[2],
                  d[3]);
    append_format(out, "%s\t<specular_color> %g %g %g %g </specular_color>\n", s, p[0], p[1], p[2],
                  p[3]);
    append_format(out, "%s\t<shininess> %g </shininess>\n", s, t.shininess);
    append_format(out, "%s</texture>\n", s);
  }
  out += "</textures>\n";
  return out;
}

bool TextureCatalogue::save_textures(const std::string& path, std::string* error) {
  if (!modified_) return true;
  modified_ = false;
  if (!atomic_write_file(path, to_xml())) {
    if (error != nullptr) {
      error->clear();
      // Saved before the formatting below, whose library calls may change errno.
      const int why = errno;
      append_format(*error, "Error! Textures file cannot be opened: (%s)\n", path.c_str());
      *error += disk_full_line(path, why);
    }
    return false;
  }
  return true;
}

// Goes from the id through id_table_ to a position. Null comes back for a negative id, one above
// the largest loaded, or one that no entry uses. The pointer is good until the next load or clear.
const Texture* TextureCatalogue::texture_by_id(int32_t id) const {
  if (id < 0 || static_cast<size_t>(id) >= id_table_.size()) return nullptr;
  const int32_t position = id_table_[static_cast<size_t>(id)];
  return position < 0 ? nullptr : &entries_[static_cast<size_t>(position)];
}

Texture* TextureCatalogue::texture_by_id(int32_t id) {
  // The cast is sound because this overload is called on a catalogue that is not const.
  return const_cast<Texture*>(static_cast<const TextureCatalogue*>(this)->texture_by_id(id));
}

const Texture* TextureCatalogue::texture_at(int32_t position) const {
  if (position < 0 || static_cast<size_t>(position) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(position)];
}

Texture* TextureCatalogue::texture_at(int32_t position) {
  return const_cast<Texture*>(static_cast<const TextureCatalogue*>(this)->texture_at(position));
}

// A position outside the list changes nothing and leaves the modified flag as it was.
void TextureCatalogue::set_tex_height(int32_t position, double height) {
  Texture* t = texture_at(position);
  if (t == nullptr) return;
  t->tex_height = height;
  modified_ = true;
}

}  // namespace korvane
