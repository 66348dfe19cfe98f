// Catalogue of the surface textures of floor slabs and ceilings, read from and
// written back to "textures.xml". The texture picker stores in an entry the
// repeat length last given to a slab that uses it, which marks the catalogue
// modified.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/xml_reader.h"

namespace korvane {

inline constexpr int32_t kTextureMaxId = 31;      // ids 0..31
inline constexpr int32_t kTextureGroundSlab = 0;  // what new ground slabs get
inline constexpr int32_t kTextureCeiling = 12;    // what new ceilings get

struct Texture {
  std::string tex_file;  // picture; with "_s.png" in place of its last four characters, the preview
  std::string tex_normals;  // normal map name, kept and written back
  double tex_height = 1.0;  // repeat length in metres
  double vert_offset = 0.0;
  double hor_offset = 0.0;
  std::array<float, 4> ambient_color{0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 4> diffuse_color{0.2f, 0.2f, 0.2f, 1.0f};
  std::array<float, 4> specular_color{0.2f, 0.2f, 0.2f, 1.0f};
  float shininess = 50.0f;
  int32_t id = 0;

  // tex_file with its last four characters replaced by "_s.png".
  std::string preview_file() const;
};

class TextureCatalogue {
 public:
  // Reads the catalogue, replacing what was held, and clears `modified`.
  // Missing file: empty catalogue, kNotFound, "Error! Textures file not found: (%s)\n".
  // Malformed file: empty catalogue, kFatal, "Textures %s at line %lu\n".
  // An id above 31: empty catalogue, kFatal, "Textures xml too big\n".
  ReadStatus load_textures(const std::string& path);
  ReadStatus load_textures_from_buffer(const std::string& data);

  // Writes the catalogue (replacing the file atomically) when it is modified
  // and clears the flag; true when nothing had to be written or the write
  // succeeded. On failure prints nothing: `error` receives
  // "Error! Textures file cannot be opened: (%s)\n" and the result is false.
  bool save_textures(const std::string& path, std::string* error = nullptr);
  // The document save_textures writes.
  std::string to_xml() const;

  const Texture* texture_by_id(int32_t id) const;
  Texture* texture_by_id(int32_t id);
  const Texture* texture_at(int32_t position) const;
  Texture* texture_at(int32_t position);

  size_t size() const { return entries_.size(); }
  const std::vector<Texture>& entries() const { return entries_; }
  // Slot per id 0..largest id: the entry's position or -1.
  const std::vector<int32_t>& id_table() const { return id_table_; }

  bool modified() const { return modified_; }
  void set_modified() { modified_ = true; }
  // The picker's change: the repeat length of an entry, marking the catalogue modified.
  void set_tex_height(int32_t position, double height);

  void clear();

 private:
  ReadStatus finish(const XmlParseResult& parsed, std::vector<Texture>& entries);

  std::vector<Texture> entries_;
  std::vector<int32_t> id_table_;
  bool modified_ = false;
};

}  // namespace korvane
