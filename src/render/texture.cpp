/*
 * Turns picture files into GL textures and keeps those of the interface in an array indexed by
 * slot. The loaders pick a reader by file extension, decode into a heap buffer that a local owner
 * frees on return, upload it and hand back the GL name. TextureCache sits on top of them:
 * load_icons fills the fixed icon slots in one go, while texture_by_index loads catalogue pictures
 * and previews when they are first asked for and remembers failures. The loaders change shared GL
 * state: they leave the unpack alignment at 1 and nothing bound to the target they used.
 */
#include "render/texture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "render/image.h"

namespace korvane::render {
namespace {

// The readers hand back raw buffers that are released with std::free, so a reader has to allocate
// with malloc and not with new[].
struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Pixels = std::unique_ptr<unsigned char, FreeDeleter>;

// Compares exactly three characters without looking at the dot, so `extension` must be three
// characters long. "a.png" matches "png", but a name that is just "png" is too short.
bool ends_with(const std::string& name, const char* extension) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, extension) == 0;
}

// Reads a PNG, BMP or TGA picture by its extension.
bool read_picture(const std::string& path, const std::string& name, int& width, int& height,
                  GLenum& internal_format, GLenum& pixel_format, Pixels& pixels) {
  unsigned char* raw = nullptr;
  bool ok = false;
  if (ends_with(name, "png")) {
    ok = read_png(path, width, height, internal_format, pixel_format, raw);
  } else if (ends_with(name, "bmp")) {
    ok = read_bmp(path, width, height, internal_format, pixel_format, raw);
  } else if (ends_with(name, "tga")) {
    ok = read_tga(path, width, height, internal_format, pixel_format, raw);
  }
  // Ownership is taken even when the read failed, so a partly filled buffer is freed too. A reader
  // must therefore leave `raw` either null or pointing to a block it has not freed.
  pixels.reset(raw);
  return ok;
}

// Uploads the levels of a compressed picture to `target`. False when not even the first level
// is in the data.
bool upload_dds_levels(GLenum target, const unsigned char* data, size_t size, int width, int height,
                       int mipmaps, GLenum format, int& level_count) {
  // The list holds the levels that the data can supply, which may be fewer than `mipmaps`
  // announces. Its index doubles as the GL mipmap level, so the order from largest to smallest
  // matters.
  const std::vector<DdsLevel> levels = dds_levels(width, height, mipmaps, format, size);
  for (size_t i = 0; i < levels.size(); ++i) {
    const DdsLevel& l = levels[i];
    glCompressedTexImage2D(target, static_cast<GLint>(i), format, l.width, l.height, 0,
                           static_cast<GLsizei>(l.size), data + l.offset);
  }
  level_count = static_cast<int>(levels.size());
  return !levels.empty();
}

// Owns the block that read_dds allocates and frees it on every way out of the scope, including
// early returns and `continue`. It must not be copied, because both destructors would free the
// same block.
struct DdsPicture {
  unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
  GLenum format = 0;
  int mipmaps = 0;
  size_t size = 0;
  ~DdsPicture() { std::free(data); }
};

}  // namespace

// GL keeps an error until it is fetched, so the code printed here may stem from any GL call since
// the last check, not just from the loader that calls this.
void report_gl_error() {
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) std::printf("glGetError() returned %i!\n", static_cast<int>(error));
}

// With a mipmap minification filter the texture stays incomplete until the caller has supplied or
// generated its levels; with GL_LINEAR the first level is enough.
GLuint new_texture_2d(GLint wrap, GLint min_filter, GLint mag_filter) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  return texture;
}

GLuint load_texture(const std::string& resources_folder, const std::string& name, GLint wrap,
                    GLint min_filter, float anisotropy) {
  const bool known = ends_with(name, "png") || ends_with(name, "bmp") || ends_with(name, "tga") ||
                     ends_with(name, "dds");
  if (!known) {
    std::printf("Texture %s not loaded!\n", name.c_str());
    return 0;
  }
  // `min_filter` is not passed on: the DDS loader chooses its filter from the mipmap count in the
  // file.
  if (ends_with(name, "dds")) return load_dds_texture(resources_folder, name, wrap, anisotropy);

  int width = 0;
  int height = 0;
  GLenum internal_format = 0;
  GLenum pixel_format = 0;
  Pixels pixels;
  if (!read_picture(resources_folder + name, name, width, height, internal_format, pixel_format,
                    pixels)) {
    std::printf("Texture %s not loaded!\n", name.c_str());
    return 0;
  }
  const GLuint texture = new_texture_2d(wrap, min_filter);
  // Rows are tightly packed. With the GL default of 4, a picture 5 pixels wide at 3 bytes per
  // pixel would be read at 16 bytes per row instead of 15 and come out skewed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0,
               pixel_format, GL_UNSIGNED_BYTE, pixels.get());
  // GL_NEAREST and GL_LINEAR have lower enum values than the four mipmap filters, so this
  // comparison is true exactly for filters that need mipmaps.
  if (min_filter > GL_LINEAR) glGenerateMipmap(GL_TEXTURE_2D);
  if (anisotropy != 0.0f) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
  glBindTexture(GL_TEXTURE_2D, 0);
  report_gl_error();
  return texture;
}

GLuint load_dds_texture(const std::string& resources_folder, const std::string& name, GLint wrap,
                        float anisotropy) {
  DdsPicture dds;
  if (!read_dds(resources_folder + "dds/" + name, dds.data, dds.width, dds.height, dds.components,
                dds.format, dds.mipmaps, dds.size)) {
    std::printf("Texture %s not loaded!\n", name.c_str());
    return 0;
  }
  // Checked before a texture name is generated, so this failure leaves no GL object to delete.
  if (dds_levels(dds.width, dds.height, dds.mipmaps, dds.format, dds.size).empty()) {
    // The header names a picture larger than the data that follows it.
    std::printf("Texture %s not loaded!\n", name.c_str());
    return 0;
  }
  const GLuint texture =
      new_texture_2d(wrap, dds.mipmaps == 0 ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  int levels = 0;
  // The return value can be ignored because the same level list was found non-empty above.
  // `levels` is thus at least 1 and the maximum level set below is never negative.
  upload_dds_levels(GL_TEXTURE_2D, dds.data, dds.size, dds.width, dds.height, dds.mipmaps,
                    dds.format, levels);
  // A shorter chain than the filter expects would leave the texture incomplete (black).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  if (anisotropy != 0.0f) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
  glBindTexture(GL_TEXTURE_2D, 0);
  report_gl_error();
  return texture;
}

GLuint load_cube_texture(const std::string& resources_folder,
                         const std::array<std::string, 6>& names, float max_anisotropy) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  // The first name decides the path for all six faces, so DDS files and other formats cannot be
  // mixed in one cube map.
  if (ends_with(names[0], "dds")) {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // 1000 stands for "no face uploaded yet" and lies above any real level count.
    int fewest_levels = 1000;
    bool mipmapped = false;
    for (int face = 0; face < 6; ++face) {
      const std::string& name = names[static_cast<size_t>(face)];
      std::printf("Loading %s...\n", name.c_str());
      DdsPicture dds;
      int levels = 0;
      // The upload runs only after a successful read. GL numbers the six face targets
      // consecutively from +X, so adding `face` selects the right one.
      if (!read_dds(resources_folder + "dds/" + name, dds.data, dds.width, dds.height,
                    dds.components, dds.format, dds.mipmaps, dds.size) ||
          !upload_dds_levels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), dds.data,
                             dds.size, dds.width, dds.height, dds.mipmaps, dds.format, levels)) {
        std::printf("Texture %s not loaded!\n", name.c_str());
        continue;
      }
      if (dds.mipmaps != 0) mipmapped = true;
      if (levels < fewest_levels) fewest_levels = levels;
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER,
                    mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    // The maximum level applies to the whole cube, so the face with the shortest chain sets it:
    // chains of 9 and 7 levels give a maximum level of 6.
    if (fewest_levels < 1000) {
      glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, fewest_levels - 1);
    }
  } else {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    for (int face = 0; face < 6; ++face) {
      const std::string& name = names[static_cast<size_t>(face)];
      int width = 0;
      int height = 0;
      GLenum internal_format = 0;
      GLenum pixel_format = 0;
      Pixels pixels;
      if (!read_picture(resources_folder + name, name, width, height, internal_format, pixel_format,
                        pixels)) {
        std::printf("Texture %s not loaded!\n", name.c_str());
        continue;
      }
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0,
                   static_cast<GLint>(internal_format), width, height, 0, pixel_format,
                   GL_UNSIGNED_BYTE, pixels.get());
    }
    // Works on all six faces at once, so it has to follow the loop that uploads them.
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
  }
  if (max_anisotropy != 0.0f) {
    glTexParameterf(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_ANISOTROPY_EXT, max_anisotropy);
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  report_gl_error();
  return texture;
}

// Makes no GL calls, so a cache can be constructed before there is a context.
TextureCache::TextureCache(std::string resources_folder, float max_anisotropy,
                           CatalogueFile catalogue)
    : resources_folder_(std::move(resources_folder)),
      max_anisotropy_(max_anisotropy),
      catalogue_(std::move(catalogue)) {}

// The lambda keeps a reference and looks the entry up at each call. Beyond the catalogue it
// returns false and leaves `tex_file` untouched.
TextureCache::CatalogueFile TextureCache::files_of(const TextureCatalogue& catalogue) {
  return [&catalogue](int position, std::string& tex_file) {
    const Texture* entry = catalogue.texture_at(position);
    if (entry == nullptr) return false;
    tex_file = entry->tex_file;
    return true;
  };
}

GLuint TextureCache::texture_by_index(int index) {
  if (index < 0 || index >= kTextureSlots) return 0;
  const size_t slot = static_cast<size_t>(index);
  // Answers for loaded icons as well as catalogue slots, so it must come before the range test
  // below, which rejects icon slots.
  if (slots_[slot] != 0 || failed_[slot]) return slots_[slot];
  const bool picture = index >= kCatalogueTextureSlot && index < kCataloguePreviewSlot;
  const bool preview =
      index >= kCataloguePreviewSlot && index < kCataloguePreviewSlot + kCatalogueEntries;
  if (!picture && !preview) return 0;

  std::string file;
  // Both ranges map to the same catalogue positions: index 150 gives position 6, and so does its
  // preview at 182.
  const int position = index - (picture ? kCatalogueTextureSlot : kCataloguePreviewSlot);
  // A position without an entry is not marked as failed, so a later request asks the catalogue
  // again.
  if (!catalogue_ || !catalogue_(position, file)) return 0;
  if (picture) {
    slots_[slot] =
        load_texture(resources_folder_, file, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, max_anisotropy_);
  } else if (file.size() < 4) {
    std::printf("Texture %s not loaded!\n", file.c_str());
  } else {
    // Swaps the dot and three-letter extension for the preview's ending: "wood.dds" becomes
    // "wood_s.png". Names under four characters were turned away above because size() - 4 would
    // wrap around.
    const std::string small = file.substr(0, file.size() - 4) + "_s.png";
    slots_[slot] = load_texture(resources_folder_, small, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, 0.0f);
  }
  failed_[slot] = slots_[slot] == 0;
  return slots_[slot];
}

int TextureCache::load_icons() {
  int missing = 0;
  for (const IconEntry& icon : kIcons) {
    const std::string name = icon.file;
    GLuint texture = 0;
    // Wrap mode, filter and anisotropy depend on the slot or the file name, so an icon added to
    // kIcons gets the plain settings of the last branch unless it is listed here.
    if (icon.slot <= 10) {
      texture = load_dds_texture(resources_folder_, name, GL_CLAMP, max_anisotropy_);
    } else if (name == "wifi_tx.dds" || name == "wifi_rx.dds") {
      texture = load_dds_texture(resources_folder_, name, GL_CLAMP_TO_EDGE, max_anisotropy_);
    } else if (name == "pie.png" || name == "pie2.png") {
      texture = load_texture(resources_folder_, name, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR,
                             max_anisotropy_);
    } else if (name == "mesh.png") {
      texture = load_texture(resources_folder_, name, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR,
                             max_anisotropy_);
    } else {
      texture = load_texture(resources_folder_, name, GL_CLAMP_TO_EDGE, GL_LINEAR, 0.0f);
    }
    GLuint& slot = slots_[static_cast<size_t>(icon.slot)];
    // On a repeated call the previous texture is deleted before its name is overwritten, which
    // would otherwise leak it. If the new load failed, the slot ends up at 0.
    if (slot != 0) glDeleteTextures(1, &slot);
    slot = texture;
    if (texture == 0) ++missing;
  }
  return missing;
}

// The cache has no destructor that does this, so its owner must call it while the context still
// exists. Zeroing the slots stops deleted names from being handed out, and resetting the failure
// flags lets failed pictures be tried again.
void TextureCache::clear() {
  for (GLuint& texture : slots_) {
    if (texture != 0) glDeleteTextures(1, &texture);
    texture = 0;
  }
  failed_.fill(false);
}

}  // namespace korvane::render
