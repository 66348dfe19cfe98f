#pragma once

#include <GL/glew.h>

#include <array>
#include <functional>
#include <string>

namespace korvane::render {

// Textures are read from `resources_folder` (ending in a slash): "x.png" from
// resources_folder + "x.png", DDS files from its "dds/" subfolder. All functions need a current
// GL context and print one line and return 0 on failure.

// A 2D texture from a PNG, BMP, TGA or DDS picture (chosen by the last three characters of the
// name, case-sensitively). Mipmaps are generated for mipmap minification filters; the anisotropy
// is set when it is not 0.
GLuint load_texture(const std::string& resources_folder, const std::string& name, GLint wrap,
                    GLint min_filter, float anisotropy);
// A 2D texture from a compressed DDS picture, with its own mipmap levels.
GLuint load_dds_texture(const std::string& resources_folder, const std::string& name, GLint wrap,
                        float anisotropy);
// A cube map from six pictures in the order +X, -X, +Y, -Y, +Z, -Z.
GLuint load_cube_texture(const std::string& resources_folder,
                         const std::array<std::string, 6>& names, float max_anisotropy);

// Slots of the texture cache.
constexpr int kTextureSlots = 256;
constexpr int kCatalogueTextureSlot = 144;  // 144-175: catalogue pictures
constexpr int kCataloguePreviewSlot = 176;  // 176-207: their small previews
constexpr int kCatalogueEntries = 32;

struct IconEntry {
  const char* file;
  int slot;
};
// The interface pictures, in loading order.
extern const std::array<IconEntry, 63> kIcons;

// The 256-slot texture cache: the interface icons in fixed slots, the catalogue textures and
// their previews loaded on first request.
class TextureCache {
 public:
  // Gives the picture file of the catalogue entry at `position`, or false beyond the catalogue.
  using CatalogueFile = std::function<bool(int position, std::string& tex_file)>;

  TextureCache(std::string resources_folder, float max_anisotropy, CatalogueFile catalogue);

  // The texture of a slot, loading a catalogue picture or preview on first use; 0 for indices
  // outside 0-255, for slots that are never filled and for pictures that could not be loaded
  // (a picture that failed is not tried again on every request).
  GLuint texture_by_index(int index);
  // Loads the icon set into its slots. Returns the number of icons that could not be loaded.
  int load_icons();
  // Deletes every texture of the cache (with the context current).
  void clear();

 private:
  std::string resources_folder_;
  float max_anisotropy_;
  CatalogueFile catalogue_;
  std::array<GLuint, kTextureSlots> slots_{};
  std::array<bool, kTextureSlots> failed_{};
};

}  // namespace korvane::render
