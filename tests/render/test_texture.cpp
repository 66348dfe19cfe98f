/*
 * Writes small pictures into a temporary folder, loads them as OpenGL textures and reads texels
 * and parameters back to compare them with the bytes written. The loaders report problems on
 * standard output, so a test starts capturing before a load and compares the text afterwards; an
 * empty text is part of a successful load. The cache tests build on the same fixture and ask for
 * textures by slot number, with a small callback supplying the catalogue's file names. The last
 * test reads the shipped resources instead of the temporary folder.
 */
#include "render/texture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "render/gl_test_context.h"
#include "render/image.h"
#include "render/matrix.h"
#include "render/program.h"
#include "render/render_test_util.h"
#include "render/shapes.h"

namespace {

using namespace korvane::render;
using korvane::render::test::GLTest;
using korvane::render::test::make_bmp;
using korvane::render::test::make_dds;
using korvane::render::test::make_tga;
using korvane::render::test::Target;
using korvane::render::test::TempFolder;
using korvane::render::test::write_file;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// One DXT1 block of a single colour (RGB565), 4 x 4 pixels.
std::vector<uint8_t> dxt1_block(uint16_t color) {
  // A DXT1 block holds two RGB565 colours, low byte first, and then two index bits per pixel. The
  // zero index bytes select the first colour for all 16 pixels; 0xF800 is stored as 00 F8 and
  // gives solid red.
  return {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8), 0, 0, 0, 0, 0, 0};
}

// Used both for RGBA pixels and for compressed blocks, for example a 4-byte pixel 16 times for a 4
// x 4 picture. The count must not be negative, as it is converted to size_t. An empty block gives
// an empty result and the modulo is never reached.
std::vector<uint8_t> repeat(const std::vector<uint8_t>& block, int times) {
  std::vector<uint8_t> out(block.size() * static_cast<size_t>(times));
  for (size_t i = 0; i < out.size(); ++i) out[i] = block[i % block.size()];
  return out;
}

class TextureTest : public GLTest {
 protected:
  const std::string& folder() const { return folder_.path(); }

  // ASSERT_TRUE needs a function returning void and leaves just this helper. After a failed write
  // the calling test goes on, already marked as failed.
  void write_png_file(const std::string& name, int w, int h, std::array<uint8_t, 4> rgba) {
    const std::vector<uint8_t> pixels = repeat({rgba[0], rgba[1], rgba[2], rgba[3]}, w * h);
    ASSERT_TRUE(write_png(folder() + name, w, h, pixels.data()));
  }

  // Level-0 texels of a 2D texture (or cube face) as RGBA bytes.
  static std::vector<uint8_t> texels(GLenum binding, GLenum target, GLuint texture, int level = 0) {
    // Binding and target differ for cube maps: the whole cube is bound, but sizes and texels are
    // asked for one face. For a 2D texture both are the same.
    glBindTexture(binding, texture);
    GLint w = 0;
    GLint h = 0;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> out(static_cast<size_t>(w * h * 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A level that does not exist has size 0 and comes back as an empty vector, so comparing it
    // with expected pixels fails cleanly. For compressed textures the driver hands out decoded
    // RGBA here.
    if (!out.empty()) glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(binding, 0);
    return out;
  }
  static std::vector<uint8_t> texels(GLuint texture) {
    return texels(GL_TEXTURE_2D, GL_TEXTURE_2D, texture);
  }
  // Leaves the texture unbound afterwards, so a query does not affect the next load or drawing.
  static GLint parameter(GLuint texture, GLenum name, GLenum binding = GL_TEXTURE_2D) {
    glBindTexture(binding, texture);
    GLint value = 0;
    glGetTexParameteriv(binding, name, &value);
    glBindTexture(binding, 0);
    return value;
  }
  static float anisotropy(GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLfloat value = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
  }

  TempFolder folder_;
};

TEST_F(TextureTest, LoadsEachPictureFormatWithItsParameters) {
  write_png_file("a.png", 2, 2, {10, 20, 30, 40});
  // The files store blue first, so the bytes 3, 2, 1 must come back as red 1, green 2, blue 3.
  // Formats without alpha read back as 255.
  write_file(folder() + "b.bmp", make_bmp(2, 1, {3, 2, 1, 6, 5, 4}));            // BGR
  write_file(folder() + "c.tga", make_tga(2, 1, 32, {3, 2, 1, 9, 6, 5, 4, 8}));  // BGRA
  write_file(folder() + "d.tga", make_tga(1, 1, 24, {3, 2, 1}));
  write_file(folder() + "e.tga", make_tga(2, 1, 8, {50, 60}));
  const std::map<std::string, std::vector<uint8_t>> expected = {
      {"a.png", repeat({10, 20, 30, 40}, 4)},    {"b.bmp", {1, 2, 3, 255, 4, 5, 6, 255}},
      {"c.tga", {1, 2, 3, 9, 4, 5, 6, 8}},       {"d.tga", {1, 2, 3, 255}},
      {"e.tga", {50, 0, 0, 255, 60, 0, 0, 255}},  // luminance reads back as red
  };
  for (const auto& [name, pixels] : expected) {
    CaptureStdout();
    // The filter passed here needs no mipmaps, and the anisotropy of 0 means the setting is not
    // touched; both are checked below.
    const GLuint t = load_texture(folder(), name, GL_CLAMP_TO_EDGE, GL_LINEAR, 0.0f);
    EXPECT_EQ(GetCapturedStdout(), "") << name;
    ASSERT_NE(t, 0u) << name;
    EXPECT_EQ(texels(t), pixels) << name;
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(parameter(t, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(anisotropy(t), 1.0f);  // left at the driver's default
    glDeleteTextures(1, &t);
  }
}

TEST_F(TextureTest, MipmapFilterGeneratesLevelsAndAnisotropyIsSet) {
  write_png_file("m.png", 4, 4, {0, 0, 255, 255});
  const GLuint t = load_texture(folder(), "m.png", GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, 2.0f);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  // A 4 x 4 picture has the levels 4, 2 and 1, so level 2 is a single pixel. Finding the colour
  // there shows that the chain was generated down to its end.
  EXPECT_EQ(texels(GL_TEXTURE_2D, GL_TEXTURE_2D, t, 2), repeat({0, 0, 255, 255}, 1));
  EXPECT_EQ(anisotropy(t), 2.0f);
  glDeleteTextures(1, &t);
}

TEST_F(TextureTest, RefusedNamesAndMissingFiles) {
  write_png_file("upper.png", 1, 1, {1, 2, 3, 4});
  // The copy has valid PNG contents, so its refusal can come from the name alone.
  std::filesystem::copy_file(folder() + "upper.png", folder() + "upper.PNG");
  // A name with an extension that is not accepted is refused before a file is opened and gives one
  // line. An accepted extension with a missing file gives two, and the path in the first shows
  // that .dds files are looked for in the dds subfolder.
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"upper.PNG", "Texture upper.PNG not loaded!\n"},  // the extension test is case-sensitive
      {"png", "Texture png not loaded!\n"},
      {"", "Texture  not loaded!\n"},
      {"picture.jpg", "Texture picture.jpg not loaded!\n"},
      {"nope.png",
       "File " + folder() + "nope.png could not be opened!\nTexture nope.png not loaded!\n"},
      {"nope.dds",
       "File " + folder() + "dds/nope.dds could not be opened!\nTexture nope.dds not loaded!\n"},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    EXPECT_EQ(load_texture(folder(), c.name, GL_REPEAT, GL_LINEAR, 0.0f), 0u) << c.name;
    EXPECT_EQ(GetCapturedStdout(), c.message);
  }
}

TEST_F(TextureTest, DdsTexturesUploadTheirLevels) {
  // A 4 x 4 DXT1 picture is one block of 8 bytes.
  write_file(folder() + "dds/one.dds", make_dds(4, 4, 8, 0, "DXT1", dxt1_block(0xF800)));
  // 8 x 8 with three levels (32 + 8 + 8 bytes) and a count of 4: the chain ends with the data.
  std::vector<uint8_t> chain = repeat(dxt1_block(0x07E0), 4);
  const auto level1 = dxt1_block(0x001F);
  chain.insert(chain.end(), level1.begin(), level1.end());
  // The third level is 2 x 2 pixels but still takes a full 8-byte block, as DXT1 stores nothing
  // smaller than 4 x 4.
  const auto level2 = dxt1_block(0xFFFF);
  chain.insert(chain.end(), level2.begin(), level2.end());
  // Four levels would be 8, 4, 2 and 1 pixels wide. The data has 48 bytes and ends after the
  // third, so the loader has to stop there and not trust the count.
  write_file(folder() + "dds/chain.dds", make_dds(8, 8, 32, 4, "DXT1", chain));
  // A single level announced as a mipmapped picture.
  write_file(folder() + "dds/single.dds",
             make_dds(4, 4, 16, 1, "DXT5",
                      {255, 255, 0, 0, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0}));

  CaptureStdout();
  // The general loader recognises the extension and takes the filter from the caller.
  // load_dds_texture, used for the other two, has no filter argument and chooses for itself.
  const GLuint one = load_texture(folder(), "one.dds", GL_CLAMP_TO_EDGE, GL_LINEAR, 0.0f);
  const GLuint chained = load_dds_texture(folder(), "chain.dds", GL_REPEAT, 0.0f);
  const GLuint single = load_dds_texture(folder(), "single.dds", GL_REPEAT, 0.0f);
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_NE(one, 0u);
  ASSERT_NE(chained, 0u);
  ASSERT_NE(single, 0u);

  EXPECT_EQ(texels(one), repeat({255, 0, 0, 255}, 16));
  EXPECT_EQ(parameter(one, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(parameter(one, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(parameter(chained, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  // The last uploaded level is index 2. At OpenGL's default limit the missing 1 x 1 level would
  // make the texture incomplete, and sampling it with a mipmap filter would not give its colours.
  EXPECT_EQ(parameter(chained, GL_TEXTURE_MAX_LEVEL), 2);
  // Each level has a colour of its own, green, blue and white, so a wrong offset into the data
  // would show. The pixel counts are 8 * 8 = 64, 4 * 4 = 16 and 2 * 2 = 4.
  EXPECT_EQ(texels(GL_TEXTURE_2D, GL_TEXTURE_2D, chained, 0), repeat({0, 255, 0, 255}, 64));
  EXPECT_EQ(texels(GL_TEXTURE_2D, GL_TEXTURE_2D, chained, 1), repeat({0, 0, 255, 255}, 16));
  EXPECT_EQ(texels(GL_TEXTURE_2D, GL_TEXTURE_2D, chained, 2), repeat({255, 255, 255, 255}, 4));

  // The one-level mipmapped texture is complete: drawing it shows its colour, not black.
  ProgramTable programs;
  ::testing::internal::CaptureStderr();
  load_program_table(shader_folder(), programs);
  ::testing::internal::GetCapturedStderr();
  SharedArrays arrays;
  make_shared_arrays(arrays);
  Target target(8, 8);
  target.clear(0, 0, 0, 1);
  const Matrix4f identity;
  // Reading texels back would not reveal an incomplete texture, so this one is sampled by a
  // shader. The identity matrix leaves the quad where it is.
  glUseProgram(programs.texture_replace);
  glUniformMatrix4fv(glGetUniformLocation(programs.texture_replace, "mvp_matrix"), 1, GL_FALSE,
                     identity.data());
  glBindTexture(GL_TEXTURE_2D, single);
  draw_screen_quad(arrays);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  const auto p = target.read();
  EXPECT_EQ(p[0], 0);
  // The colour bytes E0 07 are 0x07E0, full green in RGB565, and the alpha half of the DXT5 block
  // is 255 throughout.
  EXPECT_EQ(p[1], 255);
  EXPECT_EQ(p[3], 255);
  delete_shared_arrays(arrays);
  delete_programs(programs);
  for (GLuint t : {one, chained, single}) glDeleteTextures(1, &t);
}

TEST_F(TextureTest, DdsHeaderLargerThanItsDataIsNotLoaded) {
  // A 64 x 64 DXT1 picture needs 16 * 16 blocks of 8 bytes, 2048 in all, but the file holds 8.
  // Trusting the header would read far past the end of the data.
  write_file(folder() + "dds/liar.dds", make_dds(64, 64, 8, 0, "DXT1", dxt1_block(0xF800)));
  CaptureStdout();
  EXPECT_EQ(load_dds_texture(folder(), "liar.dds", GL_REPEAT, 0.0f), 0u);
  EXPECT_EQ(GetCapturedStdout(), "Texture liar.dds not loaded!\n");
  // The 16 bytes are enough for a 4 x 4 picture in this format, so the refusal is due to the
  // format code. The code has four characters, the last being a space.
  write_file(folder() + "dds/odd.dds", make_dds(4, 4, 16, 0, "BC7 ", std::vector<uint8_t>(16, 0)));
  CaptureStdout();
  EXPECT_EQ(load_dds_texture(folder(), "odd.dds", GL_REPEAT, 0.0f), 0u);
  EXPECT_EQ(GetCapturedStdout(), "Unsupported DDS format!\nTexture odd.dds not loaded!\n");
}

TEST_F(TextureTest, CubeMapFromSixPictures) {
  // The order matters: picture i goes to face GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, and OpenGL
  // numbers the faces +x, -x, +y, -y, +z, -z. Six different colours make a swapped pair visible.
  const std::array<std::string, 6> names = {"px.png", "nx.png", "py.png",
                                            "ny.png", "pz.png", "nz.png"};
  write_png_file("px.png", 2, 2, {255, 0, 0, 255});
  write_png_file("nx.png", 2, 2, {0, 255, 0, 255});
  write_png_file("py.png", 2, 2, {0, 0, 255, 255});
  write_png_file("ny.png", 2, 2, {1, 2, 3, 255});
  write_png_file("pz.png", 2, 2, {7, 8, 9, 255});
  write_png_file("nz.png", 2, 2, {200, 100, 50, 255});
  CaptureStdout();
  const GLuint cube = load_cube_texture(folder(), names, 0.0f);
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_NE(cube, 0u);
  const std::array<std::array<uint8_t, 4>, 6> colors = {{{255, 0, 0, 255},
                                                         {0, 255, 0, 255},
                                                         {0, 0, 255, 255},
                                                         {1, 2, 3, 255},
                                                         {7, 8, 9, 255},
                                                         {200, 100, 50, 255}}};
  for (int face = 0; face < 6; ++face) {
    const auto& c = colors[static_cast<size_t>(face)];
    EXPECT_EQ(texels(GL_TEXTURE_CUBE_MAP,
                     GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), cube),
              repeat({c[0], c[1], c[2], c[3]}, 4))
        << face;
  }
  EXPECT_EQ(parameter(cube, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_CUBE_MAP), GL_NEAREST_MIPMAP_NEAREST);
  EXPECT_EQ(parameter(cube, GL_TEXTURE_WRAP_R, GL_TEXTURE_CUBE_MAP), GL_CLAMP_TO_EDGE);
  glDeleteTextures(1, &cube);

  // A face that cannot be read is reported and left empty.
  std::array<std::string, 6> broken = names;
  // The extension .gif is not one the loader accepts, so the fourth face stays without a picture
  // while the other five load as before.
  broken[3] = "ny.gif";
  CaptureStdout();
  const GLuint partial = load_cube_texture(folder(), broken, 0.0f);
  const std::string text = GetCapturedStdout();
  // Position 0 means the message comes first in the output; text after it is allowed.
  EXPECT_EQ(text.find("Texture ny.gif not loaded!\n"), 0u) << text;
  glDeleteTextures(1, &partial);
  // glGetError hands out one recorded error per call, so the loop runs until none is left. Errors
  // caused by the incomplete cube would otherwise be seen by whoever asks next.
  while (glGetError() != GL_NO_ERROR) {
  }
}

TEST_F(TextureTest, DdsCubeMapAnnouncesEachFace) {
  std::array<std::string, 6> names;
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    names[static_cast<size_t>(i)] = "face" + std::to_string(i) + ".dds";
    // The colours step by 0x0800, the lowest red bit of RGB565, so face i has red i out of 31 and
    // the faces can be told apart.
    write_file(folder() + "dds/" + names[static_cast<size_t>(i)],
               make_dds(4, 4, 8, 0, "DXT1", dxt1_block(static_cast<uint16_t>(0x0800 * i))));
    expected += "Loading " + names[static_cast<size_t>(i)] + "...\n";
  }
  CaptureStdout();
  const GLuint cube = load_cube_texture(folder(), names, 0.0f);
  // Unlike loading from PNG files, each DDS face is announced, in face order, even when all goes
  // well.
  EXPECT_EQ(GetCapturedStdout(), expected);
  ASSERT_NE(cube, 0u);
  EXPECT_EQ(parameter(cube, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_CUBE_MAP), GL_LINEAR);
  // The negative x face is number 1 with red 1 out of 31, which expands to 8 of 255.
  EXPECT_EQ(texels(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, cube)[0], 8);  // 1 << 11
  glDeleteTextures(1, &cube);
}

class TextureCacheTest : public TextureTest {
 protected:
  TextureCache make_cache(std::vector<std::string> catalogue) {
    // The list is captured by value, so the callback stays valid after this function returns.
    // Positions past the end return false and leave the file name alone. The 4.0 is the maximum
    // anisotropy that later tests expect on pictures and mipmapped icons.
    return TextureCache(folder(), 4.0f, [catalogue](int position, std::string& file) {
      if (position < 0 || position >= static_cast<int>(catalogue.size())) return false;
      file = catalogue[static_cast<size_t>(position)];
      return true;
    });
  }
};

TEST_F(TextureCacheTest, SlotsOutsideTheCatalogueRangesAreZero) {
  TextureCache cache = make_cache({"floor.png"});
  CaptureStdout();
  // 143 lies just below the first picture slot, 144, and 208 is 32 places after the first preview
  // slot, 176. Slot 52 belongs to an icon, but load_icons() has not been called here.
  for (int index : {300, 100, -1, 256, 0, 52, 143, 208, 255}) {
    EXPECT_EQ(cache.texture_by_index(index), 0u) << index;
  }
  // floor.png was never written, so an attempt to load it would have printed a message. The
  // silence shows that none was made.
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(TextureCacheTest, CataloguePictureAndPreviewOnFirstRequest) {
  // Picture and preview have different colours, red and green, so the texels tell which of the two
  // files was loaded.
  write_png_file("floor.png", 2, 2, {255, 0, 0, 255});
  write_png_file("floor_s.png", 1, 1, {0, 255, 0, 255});
  TextureCache cache = make_cache({"floor.png"});
  CaptureStdout();
  const GLuint preview = cache.texture_by_index(176);
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_NE(preview, 0u);
  EXPECT_EQ(texels(preview), repeat({0, 255, 0, 255}, 1));  // "floor" + "_s.png"
  // The second request returns the same texture name, so the file is not loaded again.
  EXPECT_EQ(cache.texture_by_index(176), preview);
  EXPECT_EQ(parameter(preview, GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(parameter(preview, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(anisotropy(preview), 1.0f);

  // Slot 144 + n is the picture of catalogue entry n and 176 + n its preview; both slots here
  // belong to entry 0. The picture gets the cache's maximum anisotropy, while the preview stays at
  // 1.
  const GLuint picture = cache.texture_by_index(144);
  ASSERT_NE(picture, 0u);
  EXPECT_NE(picture, preview);
  EXPECT_EQ(texels(picture), repeat({255, 0, 0, 255}, 4));
  EXPECT_EQ(anisotropy(picture), 4.0f);

  // Entries beyond the catalogue stay empty without a message.
  CaptureStdout();
  EXPECT_EQ(cache.texture_by_index(145), 0u);
  EXPECT_EQ(cache.texture_by_index(177), 0u);
  EXPECT_EQ(GetCapturedStdout(), "");
  cache.clear();
  // clear() deletes the textures in OpenGL too, so names handed out earlier must not be used after
  // it.
  EXPECT_FALSE(glIsTexture(picture));
}

TEST_F(TextureCacheTest, ReadsFileNamesFromTheTextureCatalogue) {
  // The catalogue text has spaces around parquet.png. This file is found only if they are removed
  // before the "_s" is put in front of the extension.
  write_png_file("parquet_s.png", 1, 1, {0, 0, 255, 255});
  korvane::TextureCatalogue catalogue;
  ASSERT_TRUE(catalogue
                  .load_textures_from_buffer(
                      "<textures><texture id=\"0\"><tex_file> parquet.png </tex_file></texture>"
                      "</textures>")
                  .ok());
  // The catalogue is declared before the cache and so outlives it, which keeps the callback's
  // source available for as long as the cache can ask for names.
  TextureCache cache(folder(), 0.0f, TextureCache::files_of(catalogue));
  const GLuint preview = cache.texture_by_index(176);
  ASSERT_NE(preview, 0u);
  EXPECT_EQ(texels(preview), repeat({0, 0, 255, 255}, 1));
  EXPECT_EQ(cache.texture_by_index(177), 0u);  // beyond the catalogue
  cache.clear();
}

TEST_F(TextureCacheTest, AMissingPreviewIsReportedOnce) {
  TextureCache cache = make_cache({"tiles.png"});
  CaptureStdout();
  EXPECT_EQ(cache.texture_by_index(176), 0u);
  // The failed load is remembered: both requests return 0, but the expected text holds the two
  // messages once. A cache asked while drawing would otherwise try the file again each time.
  EXPECT_EQ(cache.texture_by_index(176), 0u);
  EXPECT_EQ(
      GetCapturedStdout(),
      "File " + folder() + "tiles_s.png could not be opened!\nTexture tiles_s.png not loaded!\n");
}

TEST_F(TextureCacheTest, IconSetFillsItsSlotsWithTheirParameters) {
  for (const IconEntry& icon : kIcons) {
    const std::string name = icon.file;
    // The length is tested first because size() - 4 is unsigned and would wrap around for a
    // shorter name.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dds") == 0) {
      // Six blocks are 4 + 1 + 1, the levels 8 x 8, 4 x 4 and 2 x 2. The count of 4 again names
      // one level more than the data holds.
      write_file(folder() + "dds/" + name,
                 make_dds(8, 8, 32, 4, "DXT1", repeat(dxt1_block(0xFFFF), 6)));
    } else {
      // Red holds the slot number, so a texel read back later tells which slot the file was meant
      // for.
      write_png_file(name, 2, 2, {static_cast<uint8_t>(icon.slot), 0, 0, 255});
    }
  }
  TextureCache cache = make_cache({});
  CaptureStdout();
  // load_icons() returns the number of icons that could not be loaded, so 0 means the set is
  // complete.
  EXPECT_EQ(cache.load_icons(), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  for (const IconEntry& icon : kIcons) {
    const GLuint t = cache.texture_by_index(icon.slot);
    ASSERT_NE(t, 0u) << icon.file;
    const std::string name = icon.file;
    GLint wrap = GL_CLAMP_TO_EDGE;
    GLint filter = GL_LINEAR;
    // The value 0 stands for taking the cache's maximum and 1 for none; the check at the end of
    // the loop turns it into the expected 4 or 1.
    float aniso = 1.0f;
    // The order of the branches matters: slots up to 10 are decided by number, and the names are
    // looked at for the remaining slots alone.
    if (icon.slot <= 10) {
      wrap = GL_CLAMP;
      filter = GL_LINEAR_MIPMAP_LINEAR;
      aniso = 0.0f;
    } else if (name == "pie.png" || name == "pie2.png" || name == "wifi_tx.dds" ||
               name == "wifi_rx.dds") {
      filter = GL_LINEAR_MIPMAP_LINEAR;
      aniso = 0.0f;
    } else if (name == "mesh.png") {
      wrap = GL_REPEAT;
      filter = GL_LINEAR_MIPMAP_LINEAR;
      aniso = 0.0f;
    }
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), wrap) << name;
    EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), filter) << name;
    // Mipmapped icons take the maximum anisotropy (4 here), the others none.
    EXPECT_EQ(anisotropy(t), aniso == 0.0f ? 4.0f : 1.0f) << name;
  }
  EXPECT_EQ(texels(cache.texture_by_index(52))[0], 52);  // "mask.png"
  cache.clear();
}

TEST_F(TextureCacheTest, AMissingIconLeavesItsSlotEmpty) {
  TextureCache cache = make_cache({});
  CaptureStdout();
  // No file was written to the folder, so the whole set counts as missing. One missing icon must
  // not stop the rest from being tried.
  EXPECT_EQ(cache.load_icons(), static_cast<int>(kIcons.size()));
  const std::string text = GetCapturedStdout();
  // One PNG and one DDS name are looked for, so both kinds of file are seen to report their
  // absence.
  EXPECT_NE(text.find("Texture splash.png not loaded!\n"), std::string::npos);
  EXPECT_NE(text.find("Texture 10_64.dds not loaded!\n"), std::string::npos);
  EXPECT_EQ(cache.texture_by_index(49), 0u);
}

// The icon files shipped in resources/ cover every slot of the set.
TEST_F(TextureTest, ShippedIconSetLoadsCompletely) {
  // Uses the real resources folder and the anisotropy the driver offers. The callback has no
  // entries, as icons do not come from the catalogue.
  TextureCache cache(std::string(KORVANE_SOURCE_DIR) + "/resources/", detect_max_anisotropy(),
                     [](int, std::string&) { return false; });
  CaptureStdout();
  const int missing = cache.load_icons();
  const std::string text = GetCapturedStdout();
  // The captured output is attached to the failure message, so a failing run names the files that
  // did not load.
  EXPECT_EQ(missing, 0) << text;
  EXPECT_EQ(text.find("not loaded"), std::string::npos) << text;
  for (const IconEntry& icon : kIcons)
    EXPECT_NE(cache.texture_by_index(icon.slot), 0u) << icon.file;
  cache.clear();
}

}  // namespace
