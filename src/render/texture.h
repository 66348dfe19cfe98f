#pragma once

#include <GL/glew.h>

#include <array>
#include <functional>
#include <string>

#include "model/textures.h"

namespace korvane::render {

// Textures are read from `resources_folder` (ending in a slash): "x.png" from
// resources_folder + "x.png", DDS files from its "dds/" subfolder. All functions need a current
// GL context and print one line and return 0 on failure.

// Prints "glGetError() returned %i!\n" when GL reports an error.
void report_gl_error();
// A new 2D texture, left bound, with the wrap mode on both axes and the given filters.
GLuint new_texture_2d(GLint wrap, GLint min_filter, GLint mag_filter = GL_LINEAR);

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
inline constexpr auto kIcons = std::to_array<IconEntry>({{"0_64.dds", 0},
                                                         {"1_64.dds", 1},
                                                         {"2_64.dds", 2},
                                                         {"3_64.dds", 3},
                                                         {"4_64.dds", 4},
                                                         {"5_64.dds", 5},
                                                         {"6_64.dds", 6},
                                                         {"7_64.dds", 7},
                                                         {"8_64.dds", 8},
                                                         {"9_64.dds", 9},
                                                         {"10_64.dds", 10},
                                                         {"pie.png", 32},
                                                         {"pie2.png", 33},
                                                         {"arrow_64.png", 34},
                                                         {"wifi_tx.dds", 42},
                                                         {"wifi_rx.dds", 43},
                                                         {"oval1.png", 44},
                                                         {"oval2.png", 45},
                                                         {"check.png", 47},
                                                         {"splash.png", 49},
                                                         {"question.png", 50},
                                                         {"mesh.png", 51},
                                                         {"mask.png", 52},
                                                         {"organize.png", 208},
                                                         {"material.png", 209},
                                                         {"trash.png", 210},
                                                         {"add.png", 211},
                                                         {"meter.png", 212},
                                                         {"view_3d.png", 213},
                                                         {"view_side.png", 214},
                                                         {"view_top.png", 215},
                                                         {"zoomp.png", 216},
                                                         {"zoomm.png", 217},
                                                         {"floor_4th.png", 218},
                                                         {"floor_3rd.png", 219},
                                                         {"floor_2nd.png", 220},
                                                         {"floor_1st.png", 221},
                                                         {"floor_set.png", 222},
                                                         {"signal.png", 223},
                                                         {"floor_4th_dis.png", 224},
                                                         {"floor_3rd_dis.png", 225},
                                                         {"floor_2nd_dis.png", 226},
                                                         {"floor_1st_dis.png", 227},
                                                         {"min.png", 228},
                                                         {"minus.png", 229},
                                                         {"max.png", 230},
                                                         {"contour.png", 231},
                                                         {"info.png", 232},
                                                         {"reorder.png", 233},
                                                         {"copy.png", 234},
                                                         {"floorplan.png", 235},
                                                         {"swap.png", 236},
                                                         {"close.png", 237},
                                                         {"plus.png", 238},
                                                         {"explode.png", 239},
                                                         {"implode.png", 240},
                                                         {"tips.png", 241},
                                                         {"texture.png", 242},
                                                         {"hud.png", 243},
                                                         {"power.png", 244},
                                                         {"inc.png", 245},
                                                         {"dec.png", 246},
                                                         {"meter_in.png", 247},
                                                         {"report.png", 248},
                                                         {"view_plan.png", 249}});
static_assert(kIcons.size() == 65);

// The 256-slot texture cache: the interface icons in fixed slots, the catalogue textures and
// their previews loaded on first request.
class TextureCache {
 public:
  // Gives the picture file of the catalogue entry at `position`, or false beyond the catalogue.
  using CatalogueFile = std::function<bool(int position, std::string& tex_file)>;

  // Looks the files up in `catalogue`, which must outlive the cache.
  static CatalogueFile files_of(const TextureCatalogue& catalogue);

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
