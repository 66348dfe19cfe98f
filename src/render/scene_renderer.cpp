/*
 * Draws a building with OpenGL: shadowed walls, glass, floor plans, antennas, outlines, pick
 * identifiers and a project thumbnail. The scene renderer owns one renderer per scene object, at
 * the same index, and sorts pointers to them into an opaque and a transparent list that the passes
 * walk. Object renderers hold the meshes and read the camera, programs, lights and shadow map back
 * from their owner. Batchable walls share one buffer and go out in few calls, while other objects
 * draw themselves. Changes to objects mark the batch, the outline image or the shadow map as out
 * of date, and the next pass that needs one renews it.
 */
#include "render/scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gpu/targets.h"
#include "model/antenna.h"
#include "model/floorplan.h"
#include "render/gl_state.h"
#include "render/image.h"

namespace korvane::render {
namespace {

// Looks up one set of uniforms for all lit programs, though none has to declare every name. A name
// the program lacks gives -1, which the glUniform calls ignore, so the same upload helpers serve
// programs with and without shadows or textures. Program 0 returns early, because asking it for a
// location is a GL error.
LitLocations lit_locations(GLuint program, bool single_light) {
  LitLocations l;
  if (program == 0) return l;
  auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
  l.ambient_color = at("ambient_color");
  l.diffuse_color = at("diffuse_color");
  l.specular_color = at("specular_color");
  l.shininess = at("shininess");
  l.light_position1 = at(single_light ? "light_position" : "light_position1");
  if (!single_light) l.light_position2 = at("light_position2");
  l.mvp_matrix = at("mvp_matrix");
  l.mv_matrix = at("mv_matrix");
  l.normal_matrix = at("normal_matrix");
  l.sun_dir = at("sun_dir");
  l.depth_mvp_matrix = at("depth_mvp_matrix");
  l.shadow_map = at("shadow_map");
  l.color_map = at("color_map");
  l.veil = at("veil");
  return l;
}

void set4(float* out, float r, float g, float b, float a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

// Writes to the program in use, so glUseProgram has to come before this and the other upload
// helpers.
void upload_colours(const LitLocations& l, const ColourSet& c) {
  glUniform4fv(l.ambient_color, 1, c.ambient);
  glUniform4fv(l.diffuse_color, 1, c.diffuse);
  glUniform4fv(l.specular_color, 1, c.specular);
  glUniform1f(l.shininess, c.shininess);
}

// mvp, mv and the normal matrix of a model under the camera.
void upload_matrices(const LitLocations& l, const ViewMatrices& v, const Matrix4f& model) {
  const Matrix4f mv = multiply(v.view, model);
  const Matrix4f mvp = multiply(v.view_projection, model);
  const Matrix3f nm = normal_matrix(mv);
  glUniformMatrix4fv(l.mvp_matrix, 1, GL_FALSE, mvp.data());
  glUniformMatrix4fv(l.mv_matrix, 1, GL_FALSE, mv.data());
  glUniformMatrix3fv(l.normal_matrix, 1, GL_FALSE, nm.data());
}

// The sun's shadow map on unit 0 and, for the textured programs, `picture` on unit 1.
void bind_shadow(const SceneRenderer& owner, const LitLocations& l, const Matrix4f& model) {
  const Vector3f sun = owner.sun_in_view();
  glUniform3f(l.sun_dir, sun.x, sun.y, sun.z);
  const Matrix4f depth_mvp = multiply(owner.shadow_matrix(), model);
  glUniformMatrix4fv(l.depth_mvp_matrix, 1, GL_FALSE, depth_mvp.data());
  glUniform1i(l.shadow_map, 0);
  glUniform1i(l.color_map, 1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, owner.shadow_texture());
  // The sampler overrides the texture's own filter settings and turns on the depth comparison for
  // this unit. It stays bound until unbind_shadow, so each caller pairs the two around its draw.
  glBindSampler(0, owner.shadow_sampler());
}

void unbind_shadow() {
  // A sampler left on unit 0 would also apply to whatever texture is bound there next, for
  // instance the outline image, which must be read without interpolation.
  glBindSampler(0, 0);
  glActiveTexture(GL_TEXTURE0);
}

void set_light(GLint location, const Vector3f& p) {
  glUniform3f(location, p.x, p.y, p.z);
}

// The single light of the textured objects: over the scene's centre, half the scene's height
// above its top.
Vector3f single_light(const SceneRenderer& owner) {
  const Scene& s = *owner.scene();
  return owner.to_eye(static_cast<float>((s.bounds_min.x + s.bounds_max.x) / 2),
                      static_cast<float>((s.bounds_min.y + s.bounds_max.y) / 2),
                      static_cast<float>(s.bounds_min.z + 1.5 * (s.bounds_max.z - s.bounds_min.z)));
}

// Sets up "texture_light_shadow" for one object: colours, the single light, the matrices, the
// shadow map on unit 0 and `picture` on unit 1.
void begin_textured_shadow(const SceneRenderer& owner, const ColourSet& colours,
                           const Matrix4f& model, GLuint picture) {
  const LitLocations& l = owner.texture_light_shadow();
  glUseProgram(owner.programs().texture_light_shadow);
  upload_colours(l, colours);
  set_light(l.light_position1, single_light(owner));
  upload_matrices(l, owner.view(), model);
  bind_shadow(owner, l, model);
  glUniform1f(l.veil, owner.veil());
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, picture);
}

// The two overhead lights of the lit programs, `dx` and `dy` beyond the scene's corners.
void set_two_lights(const SceneRenderer& owner, const LitLocations& l, double dx, double dy) {
  // The lights are placed in eye space because upload_matrices hands the shader eye-space
  // matrices. They have to be set again whenever the camera changes, which is why each draw does
  // so.
  const Scene& s = *owner.scene();
  set_light(l.light_position1, owner.to_eye(static_cast<float>(s.bounds_min.x - dx),
                                            static_cast<float>(s.bounds_min.y - dy),
                                            static_cast<float>(s.bounds_max.z + 4)));
  set_light(l.light_position2, owner.to_eye(static_cast<float>(s.bounds_max.x + dx),
                                            static_cast<float>(s.bounds_max.y + dy),
                                            static_cast<float>(s.bounds_max.z + 4)));
}

void antenna_colours(ColourSet& c) {
  set4(c.ambient, 0, 0, 0, 1);
  set4(c.diffuse, 0.2f, 0.2f, 0.2f, 1);
  set4(c.specular, 0, 0, 0, 1);
  c.shininess = 50.0f;
}

void blend_over() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

GLuint load_floorplan_image(const std::string& path, float anisotropy) {
  int width = 0;
  int height = 0;
  GLenum internal_format = 0;
  GLenum pixel_format = 0;
  unsigned char* pixels = nullptr;
  // An empty path or an unreadable file gives texture 0, and the plan is then drawn with no
  // picture bound.
  if (path.empty() || !read_png(path, width, height, internal_format, pixel_format, pixels)) {
    return 0;
  }
  const GLuint texture = new_texture_2d(GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR);
  // Rows are packed without padding. With the default alignment of 4, a row of 5 RGB pixels, 15
  // bytes, would be read as 16 and the picture would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0,
               pixel_format, GL_UNSIGNED_BYTE, pixels);
  // glTexImage2D has copied the pixels by the time it returns, so the buffer that read_png
  // allocated can go.
  std::free(pixels);
  glGenerateMipmap(GL_TEXTURE_2D);
  if (anisotropy != 0.0f) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
  glBindTexture(GL_TEXTURE_2D, 0);
  report_gl_error();
  return texture;
}

std::string incomplete_edge_target(GLenum status) {
  char text[80];
  std::snprintf(text, sizeof text, "failed to make complete custom framebuffer object %x", status);
  return text;
}

// The lit colours of a wall at dimming factor `f` (1 bright, 0 dark).
void wall_colours(ColourSet& c, float f) {
  // Blends linearly between the dark and the bright value: f = 0 gives ambient 0.01 and diffuse
  // 0.25, f = 1 gives 0.4 and 0.7, and f = 0.5 gives 0.205 and 0.475.
  const float ambient = (1 - f) * 0.01f + f * 0.4f;
  const float diffuse = (1 - f) * 0.25f + f * 0.7f;
  set4(c.ambient, ambient, ambient, ambient, 1);
  set4(c.diffuse, diffuse, diffuse, diffuse, 1);
  set4(c.specular, 0.15f, 0.15f, 0.15f, 1);
  c.shininess = 40.0f;
}

// The rectangle of normalised device coordinates a pass draws into: x from, x to, y from, y to.
using ScreenRect = std::array<float, 4>;
constexpr ScreenRect kWholeScreen{-1.0f, 1.0f, -1.0f, 1.0f};

// Whether the box from `low` to `high` under `mvp` lies wholly outside the part of the view
// volume over `rect`: all eight corners beyond one of its planes (tested in clip space, which
// holds for corners behind the eye too). Nothing inside such a box can be drawn there.
bool box_outside(const Matrix4f& mvp, const Vector3f& low, const Vector3f& high,
                 const ScreenRect& rect) {
  int left = 0, right = 0, below = 0, above = 0, near = 0, far = 0;
  for (int k = 0; k < 8; ++k) {
    // The bits of k choose the corner: k = 5, binary 101, takes high x, low y and high z.
    const Vector4f c =
        multiply_vector(mvp, Vector4f{(k & 1) != 0 ? high.x : low.x, (k & 2) != 0 ? high.y : low.y,
                                      (k & 4) != 0 ? high.z : low.z, 1.0f});
    // Comparing with rect times w instead of dividing by w keeps the test right for a negative w.
    // The test errs towards drawing: a box that misses the rectangle but has no single plane with
    // all eight corners beyond it counts as inside.
    left += c.x < rect[0] * c.w;
    right += c.x > rect[1] * c.w;
    below += c.y < rect[2] * c.w;
    above += c.y > rect[3] * c.w;
    near += c.z < -c.w;
    far += c.z > c.w;
  }
  return left == 8 || right == 8 || below == 8 || above == 8 || near == 8 || far == 8;
}

// Per-wall records of the batch programs, in texels of four floats.
constexpr size_t kLitTexels = 15;      // mvp, mv, normal matrix of mv, depth mvp
constexpr size_t kNormalsTexels = 11;  // mvp, model, normal matrix of the model

void put_matrix(float* at, const Matrix4f& m) {
  std::copy(m.m, m.m + 16, at);
}

// The three columns of a normal matrix, one texel each.
void put_normal_matrix(float* at, const Matrix3f& m) {
  // A texel has four floats, so each column of three is padded with a zero. Column 1, row 2 moves
  // from m.m[5] to at[6].
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) at[4 * c + r] = m.m[3 * c + r];
    at[4 * c + 3] = 0.0f;
  }
}

// Units 0 and 1 belong to the shadow map and the colour picture, so the wall records take the next
// one.
constexpr GLuint kBatchRecordUnit = 2;

}  // namespace

// ---------------------------------------------------------------------------------------------

void MeshBuffer::upload(const std::vector<float>& floats, int stride) {
  // Uploads a mesh and measures its box. The stride tells the layout: 3 floats are a position, 6
  // add a normal, 8 add texture coordinates. A buffer should keep one stride for life, since
  // attributes switched on by an earlier, longer layout are not switched off. A second upload
  // reuses the same GL names.
  if (vao == 0) {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
  }
  vertex_count = static_cast<int>(floats.size() / static_cast<size_t>(stride));
  bytes = floats.size() * sizeof(float);
  // The box is in model coordinates and feeds the visibility tests and the outline region. An
  // empty mesh leaves the previous box in place, so users of low and high check vertex_count
  // first.
  for (size_t v = 0; v < static_cast<size_t>(vertex_count); ++v) {
    const float* p = &floats[v * static_cast<size_t>(stride)];
    const Vector3f q{p[0], p[1], p[2]};
    low = v == 0 ? q : Vector3f{std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high =
        v == 0 ? q : Vector3f{std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats.size() * sizeof(float)),
               floats.empty() ? nullptr : floats.data(), GL_STATIC_DRAW);
  const GLsizei bytes = stride * static_cast<GLsizei>(sizeof(float));
  glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, bytes, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  if (stride >= 6) {
    glVertexAttribPointer(gpu::kAttributeNormal, 3, GL_FLOAT, GL_FALSE, bytes,
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(gpu::kAttributeNormal);
  }
  if (stride >= 8) {
    glVertexAttribPointer(gpu::kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, bytes,
                          reinterpret_cast<const void*>(6 * sizeof(float)));
    glEnableVertexAttribArray(gpu::kAttributeTexCoord);
  }
  // The array object remembers the layout and the buffer behind each attribute, so draw only has
  // to bind it. Unbinding keeps later GL calls from altering it by accident.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void MeshBuffer::draw() const {
  // Also covers a mesh that was never uploaded, whose array object is still 0.
  if (vertex_count == 0) return;
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, vertex_count);
}

void MeshBuffer::destroy() {
  // Needs the context that made the names. Zeroing them makes a second call harmless and lets a
  // later upload create new ones.
  if (vao != 0) glDeleteVertexArrays(1, &vao);
  if (vbo != 0) glDeleteBuffers(1, &vbo);
  vao = vbo = 0;
  vertex_count = 0;
  bytes = 0;
}

// ---------------------------------------------------------------------------------------------

BoxGL::BoxGL(SceneRenderer* owner_, uint32_t index_, Box* object_)
    : index(index_), object(object_), owner(owner_) {}

BoxGL::~BoxGL() {
  mesh.destroy();
}

void BoxGL::prepare_for_calculation() {
  // The mesh is rebuilt only when normalize_orientation returns true. The call goes to the
  // build_buffers of the actual kind, so a textured wall renews all its meshes here.
  if (object->normalize_orientation()) build_buffers();
}

void BoxGL::build_buffers() {
  mesh.upload(object->triangles_local_lit(), 6);
}

// Sets only the program and its uniforms and relies on update_shadow_map for the framebuffer,
// viewport and depth state. The colour has no effect, as the shadow framebuffer has no colour
// buffer.
void BoxGL::draw_shadow_depth(const Matrix4f& light_matrix) {
  if (mesh.vertex_count == 0) return;
  const ProgramTable& p = owner->programs();
  if (p.flat == 0) return;
  glUseProgram(p.flat);
  const Matrix4f mvp = multiply(light_matrix, model());
  glUniformMatrix4fv(owner->flat().mvp_matrix, 1, GL_FALSE, mvp.data());
  glUniform4f(owner->flat().color, 0, 0, 0, 1);
  mesh.draw();
}

void BoxGL::draw_normals() {
  const ProgramTable& p = owner->programs();
  if (p.normals == 0 || mesh.vertex_count == 0) return;
  const NormalsLocations& l = owner->normals();
  const Scene& s = *owner->scene();
  glUseProgram(p.normals);
  const Matrix4f m = model();
  const Matrix4f mvp = multiply(owner->view().view_projection, m);
  // Taken from the model matrix alone, so normals reach the shader in world space and not in eye
  // space. draw_normals_batched writes the same matrices for its walls; the two have to stay
  // alike, or batched and single objects would differ in one outline image.
  const Matrix3f nm = normal_matrix(m);
  glUniformMatrix4fv(l.mvp_matrix, 1, GL_FALSE, mvp.data());
  glUniformMatrix4fv(l.m_matrix, 1, GL_FALSE, m.data());
  glUniformMatrix3fv(l.nm_matrix, 1, GL_FALSE, nm.data());
  glUniform4f(l.origin, static_cast<float>(s.bounds_min.x), static_cast<float>(s.bounds_min.y),
              static_cast<float>(s.bounds_min.z), 1.0f);
  glUniform1f(l.max_distance, static_cast<float>(s.diagonal));
  mesh.draw();
}

void BoxGL::draw_highlight() {
  // This overwrites the member that other draws use too, so a wall sets its colours again before
  // each of its lit or glass draws.
  set4(colours.ambient, 1, 1, 1, 1);
  set4(colours.diffuse, 1, 1, 1, 1);
  set4(colours.specular, 1, 1, 1, 1);
  colours.shininess = 0.0f;
  SavedState saved;
  object_pass_state();
  // Drawn over the object's own depth from the scene pass.
  glDepthFunc(GL_LEQUAL);
  phong_draw(mesh, model());
}

void BoxGL::draw_transparent() {
  SavedState saved;
  object_pass_state();
  // Depth is tested but not written, so one transparent object does not hide another that is drawn
  // after it.
  glDepthMask(GL_FALSE);
  phong_draw(mesh, model());
}

// Draws with two lights and no shadow, for highlights and glass. The caller sets the colours, the
// depth function and the depth mask; blending is set here.
void BoxGL::phong_draw(const MeshBuffer& buffer, const Matrix4f& m) {
  const ProgramTable& p = owner->programs();
  if (p.two_lights_phong == 0 || buffer.vertex_count == 0) return;
  const LitLocations& l = owner->phong();
  glUseProgram(p.two_lights_phong);
  upload_colours(l, colours);
  set_two_lights(*owner, l, 1, 0.5);
  upload_matrices(l, owner->view(), m);
  glEnable(GL_MULTISAMPLE);
  glEnable(GL_BLEND);
  // Colour is blended by source alpha, while the framebuffer's alpha is kept as it was.
  // draw_alpha_mask is the pass that changes it.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  buffer.draw();
}

void BoxGL::flat_draw(const MeshBuffer& buffer, const Matrix4f& m, uint32_t id, float alpha,
                      bool cull) {
  const ProgramTable& p = owner->programs();
  if (p.flat == 0 || buffer.vertex_count == 0) return;
  glUseProgram(p.flat);
  const Matrix4f mvp = multiply(owner->view().view_projection, m);
  glUniformMatrix4fv(owner->flat().mvp_matrix, 1, GL_FALSE, mvp.data());
  // Spreads the low 24 bits of the identifier over red, green and blue, lowest byte first. 300
  // becomes 44, 1, 0, and pick_id_of turns it back with 44 + 256 * 1. Higher bits are lost, so
  // identifiers have to stay below 2^24. In the pick passes blending must be off, or the bytes
  // would mix with those already there.
  glUniform4f(owner->flat().color, static_cast<float>(id & 0xFF) / 255.0f,
              static_cast<float>((id >> 8) & 0xFF) / 255.0f,
              static_cast<float>((id >> 16) & 0xFF) / 255.0f, alpha);
  if (cull) {
    glEnable(GL_CULL_FACE);
  } else {
    glDisable(GL_CULL_FACE);
  }
  buffer.draw();
}

void BoxGL::draw_pick_id() {
  SavedState saved;
  object_pass_state();
  glDisable(GL_BLEND);
  // The object's index is the identifier, which is why remove_renderer has to renumber the
  // renderers after the one it removes.
  flat_draw(mesh, model(), index, 1.0f, true);
}

// ---------------------------------------------------------------------------------------------

WallGL::WallGL(SceneRenderer* owner_, uint32_t index_, Wall* wall_)
    : BoxGL(owner_, index_, wall_) {}

WallGL::~WallGL() {
  for (OpeningBox& box : opening_boxes) box.mesh.destroy();
}

void WallGL::build_buffers() {
  BoxGL::build_buffers();
  // The batch was built from the old vertex buffer, so it has to be rebuilt before walls are next
  // drawn from it.
  owner->batch_changed();
  for (OpeningBox& box : opening_boxes) box.mesh.destroy();
  opening_boxes.clear();
  const Wall& w = *wall();
  opening_boxes.resize(w.holes.size());
  for (size_t i = 0; i < w.holes.size(); ++i) {
    OpeningBox& box = opening_boxes[i];
    box.hole_index = static_cast<uint32_t>(i);
    // The pointer refers to an opening that the wall owns. After openings are added or removed,
    // this method has to run again before the boxes are used, so that neither the pointers nor the
    // indexes are out of date.
    box.hole = w.holes[i].get();
    box.mesh.upload(box.hole->box_triangles(), 3);
  }
}

// Advances the wall's brightness by one frame and returns it. A wall is bright when nothing is
// dimmed or when its material is the highlighted one. A full change takes 400 ms: at 16 ms a frame
// the step is 0.04, so 25 frames, with the ends clamped to 0 and 1. Without a running fade the
// value jumps to its end. Call it once per wall and frame, since a second call would double the
// speed.
float WallGL::frame_fade() {
  const Wall& w = *wall();
  const bool bright = !owner->dimmed() || w.material == owner->highlight_material();
  if (owner->fading()) {
    const auto step = static_cast<float>(owner->frame_time() / 400.0);
    fade = bright ? std::min(1.0f, fade + step) : std::max(0.0f, fade - step);
  } else {
    fade = bright ? 1.0f : 0.0f;
  }
  return fade;
}

void WallGL::draw_lit(const MeshBuffer& buffer) {
  const ProgramTable& p = owner->programs();
  if (p.two_lights_phong_shadow == 0 || buffer.vertex_count == 0) return;
  // Reads `fade` without advancing it, so the caller runs frame_fade first. That lets
  // TexWallGL::draw light two meshes at the same brightness.
  wall_colours(colours, fade);

  const LitLocations& l = owner->phong_shadow();
  const Matrix4f m = model();
  glUseProgram(p.two_lights_phong_shadow);
  upload_colours(l, colours);
  // The light offsets, the veil and the wall colours match those in draw_lit_batched, so that a
  // wall looks the same whether it is batched or not. Change them in both places.
  set_two_lights(*owner, l, 10, 5);
  upload_matrices(l, owner->view(), m);
  bind_shadow(*owner, l, m);
  glUniform1f(l.veil, owner->veil());
  glEnable(GL_MULTISAMPLE);
  buffer.draw();
  unbind_shadow();
}

void WallGL::draw() {
  if (mesh.vertex_count == 0) return;
  SavedState saved;
  object_pass_state();
  glDisable(GL_BLEND);
  frame_fade();
  draw_lit(mesh);
}

void WallGL::set_glass_colours() {
  // The colours are set before each glass draw because draw_lit and draw_highlight write to the
  // same member.
  if (wall()->material == 606) {
    set4(colours.ambient, 2 / 255.0f, 113 / 255.0f, 200 / 255.0f, 1);
    set4(colours.diffuse, 0.1f, 0.1f, 0.1f, 0.6f);
    set4(colours.specular, 0.1f, 0.1f, 0.1f, 1);
  } else {
    set4(colours.ambient, 43 / 255.0f, 168 / 255.0f, 193 / 255.0f, 1);
    set4(colours.diffuse, 0.2f, 0.2f, 0.2f, 0.2f);
    set4(colours.specular, 0.6f, 0.6f, 0.6f, 1);
  }
  colours.shininess = 100.0f;
}

void WallGL::draw_transparent() {
  set_glass_colours();
  SavedState saved;
  object_pass_state();
  glDepthMask(GL_FALSE);
  phong_draw(mesh, model());
}

void WallGL::draw_alpha_mask() {
  set_glass_colours();
  SavedState saved;
  object_pass_state();
  glEnable(GL_BLEND);
  // The factors keep the colour already there and replace the alpha: colour = 0 * source + 1 *
  // target, alpha = 1 * source + 0 * target. The source alpha is 1, so the pixels under the glass
  // end with alpha 1, which the transparent pass had left alone.
  glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ZERO);
  const ProgramTable& p = owner->programs();
  if (p.flat == 0 || mesh.vertex_count == 0) return;
  glUseProgram(p.flat);
  const Matrix4f mvp = multiply(owner->view().view_projection, model());
  glUniformMatrix4fv(owner->flat().mvp_matrix, 1, GL_FALSE, mvp.data());
  glUniform4f(owner->flat().color, 0, 0, 0, 1);
  mesh.draw();
}

void WallGL::draw_hole_pick_ids() {
  SavedState saved;
  object_pass_state();
  glDisable(GL_BLEND);
  // The wall itself goes first, marked with alpha 0 and no opening's index; the openings follow
  // with alpha 1.
  flat_draw(mesh, model(), kNoIndex, 0.0f, true);
  const Matrix4f m = model();
  for (const OpeningBox& box : opening_boxes) {
    // An opening's transform is relative to its wall, so it is applied first and the wall's model
    // after it.
    const Matrix4f hole_model = multiply(m, Matrix4f(box.hole->transform));
    flat_draw(box.mesh, hole_model, box.hole_index, 1.0f, true);
  }
}

// ---------------------------------------------------------------------------------------------

TexWallGL::TexWallGL(SceneRenderer* owner_, uint32_t index_, Wall* wall_)
    : WallGL(owner_, index_, wall_) {}

TexWallGL::~TexWallGL() {
  textured.destroy();
  lit.destroy();
}

// Splits the wall for drawing: surface 1 goes to `textured`, the rest to `lit`. The inherited
// `mesh` keeps the whole wall for the shadow, outline and pick passes.
void TexWallGL::build_buffers() {
  WallGL::build_buffers();
  const Wall& w = *wall();
  textured.upload(w.triangles_surface1_textured(owner->texture_lookup()), 8);
  // Everything but the back face: surface 0 and the sides.
  std::vector<float> all = w.triangles_local_lit();
  std::vector<float> rest;
  if (w.surface_first.size() >= 2 && !all.empty()) {
    const size_t vertices = all.size() / 6;
    // The surface bounds count vertices, and a vertex has 6 floats. Negative values are raised to
    // 0 before the cast, which would otherwise turn them into huge numbers, and both ends are kept
    // within the mesh. With 36 vertices and surface 1 from 6 to 12, the rest is vertices 0 to 5
    // and 12 to 35, 30 in all.
    const size_t first = std::min(static_cast<size_t>(std::max(w.surface_first[1], 0)), vertices);
    const size_t end =
        std::clamp(static_cast<size_t>(std::max(w.surface_end[1], 0)), first, vertices);
    rest.insert(rest.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first * 6));
    rest.insert(rest.end(), all.begin() + static_cast<std::ptrdiff_t>(end * 6), all.end());
  } else {
    rest = std::move(all);
  }
  lit.upload(rest, 6);
}

void TexWallGL::draw() {
  if (mesh.vertex_count == 0) return;
  SavedState saved;
  object_pass_state();
  glDisable(GL_BLEND);
  // Advanced once here; draw_lit at the end reads the same value from the member.
  const float f = frame_fade();
  const ProgramTable& p = owner->programs();
  if (p.texture_light_shadow != 0 && textured.vertex_count > 0) {
    ColourSet c;
    GLuint picture = 0;
    const TextureCatalogue* catalogue = owner->resources().catalogue;
    const int32_t id = wall()->texture;
    // Without a catalogue or a matching record, the surface is drawn with the default colours and
    // no picture.
    const Texture* record = catalogue != nullptr ? catalogue->texture_by_id(id) : nullptr;
    if (record != nullptr) {
      for (int i = 0; i < 4; ++i) {
        c.ambient[i] = record->ambient_color[static_cast<size_t>(i)];
        c.diffuse[i] = record->diffuse_color[static_cast<size_t>(i)];
        c.specular[i] = record->specular_color[static_cast<size_t>(i)];
      }
      // Dimming takes up to 0.1 off the red, green and blue of the ambient colour; the loop stops
      // at 3 so that alpha stays as it is.
      for (int i = 0; i < 3; ++i) c.ambient[i] -= (1 - f) * 0.1f;
      c.shininess = record->shininess;
      const std::vector<int32_t>& table = catalogue->id_table();
      // The table turns a texture id into a position among the catalogue's textures. An id outside
      // it, or one with a negative entry, has no picture.
      if (id >= 0 && static_cast<size_t>(id) < table.size() &&
          table[static_cast<size_t>(id)] >= 0) {
        picture = owner->resources().textures->texture_by_index(kCatalogueTextureSlot +
                                                                table[static_cast<size_t>(id)]);
      }
    }
    begin_textured_shadow(*owner, c, model(), picture);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // A negative offset pulls the face towards the viewer in depth, so it wins over other surfaces
    // in the same plane instead of flickering with them.
    glPolygonOffset(-0.008f, -1.5f);
    glEnable(GL_MULTISAMPLE);
    textured.draw();
    glDisable(GL_POLYGON_OFFSET_FILL);
    unbind_shadow();
  }
  draw_lit(lit);
}

// ---------------------------------------------------------------------------------------------

AntennaGL::AntennaGL(SceneRenderer* owner_, uint32_t index_, Box* antenna)
    : BoxGL(owner_, index_, antenna) {}

void AntennaGL::build_buffers() {
  std::vector<float> sphere = sphere_mesh(0.15, 40, 40);
  const auto half = static_cast<float>(kAntennaHalf);
  // Turns each vertex a quarter turn about the x axis, (x, y, z) to (x, z, -y), and then shifts it
  // by kAntennaHalf along each axis. Being a rotation and not a mirroring, it keeps the winding of
  // the triangles. Normals are turned but not shifted. The 8-float layout, with its texture
  // coordinates, stays.
  for (size_t v = 0; v + 7 < sphere.size(); v += 8) {
    float* p = &sphere[v];
    const float y = p[1];
    p[1] = p[2] + half;
    p[2] = -y + half;
    p[0] += half;
    const float ny = p[4];
    p[4] = p[5];
    p[5] = -ny;
  }
  mesh.upload(sphere, 8);
}

GLuint AntennaGL::icon() const {
  return owner->resources().textures->texture_by_index(
      object->kind == ObjectKind::kReceiver ? kReceiverIconSlot : kTransmitterIconSlot);
}

void AntennaGL::draw() {
  const ProgramTable& p = owner->programs();
  if (p.texture_light_shadow == 0 || mesh.vertex_count == 0) return;
  SavedState saved;
  object_pass_state();
  glDisable(GL_BLEND);
  antenna_colours(colours);
  begin_textured_shadow(*owner, colours, model(), icon());
  glEnable(GL_MULTISAMPLE);
  mesh.draw();
  unbind_shadow();
}

// Uses the textured program without shadows, so the icon sits on unit 0 and no shadow sampler has
// to be bound or removed.
void AntennaGL::draw_highlight() {
  const ProgramTable& p = owner->programs();
  if (p.texture_light == 0 || mesh.vertex_count == 0) return;
  SavedState saved;
  object_pass_state();
  // The sphere is drawn again at the depth it already has, and equal depth must pass for it to
  // show.
  glDepthFunc(GL_LEQUAL);
  blend_over();
  antenna_colours(colours);
  const LitLocations& l = owner->texture_light();
  glUseProgram(p.texture_light);
  upload_colours(l, colours);
  set_light(l.light_position1, single_light(*owner));
  upload_matrices(l, owner->view(), model());
  glUniform1i(l.color_map, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, icon());
  glEnable(GL_MULTISAMPLE);
  mesh.draw();
}

// ---------------------------------------------------------------------------------------------

std::string floorplan_image_path(const std::string& scene_file, int32_t floor) {
  // A name this short gives an empty path, which load_floorplan_image takes as having no picture.
  if (scene_file.size() < 4) return {};
  return floorplan_picture_name(scene_file, floor);
}

FloorplanGL::FloorplanGL(SceneRenderer* owner_, uint32_t index_, Box* floorplan,
                         const std::string& image_path)
    : BoxGL(owner_, index_, floorplan) {
  // The picture is read when the renderer is made, so a context must be current, and
  // rebuild_renderers reads the file again. The owner's programs are available even while the
  // owner is being constructed, because its resources are set before its renderers are made.
  image = load_floorplan_image(image_path, owner_->programs().max_anisotropy);
}

FloorplanGL::~FloorplanGL() {
  if (image != 0) glDeleteTextures(1, &image);
}

void FloorplanGL::build_buffers() {
  mesh.upload(object->triangles_local_textured(owner->texture_lookup()), 8);
}

void FloorplanGL::draw_transparent() {
  const ProgramTable& p = owner->programs();
  if (p.texture_light_shadow == 0 || mesh.vertex_count == 0) return;
  SavedState saved;
  object_pass_state();
  // The plan is visible from both sides, so looking up from the floor below shows it too;
  // draw_pick_id turns culling off to match.
  glDisable(GL_CULL_FACE);
  blend_over();
  glDepthMask(GL_FALSE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pulls the plan towards the viewer in depth, so that a floor surface in the same plane does not
  // break through it.
  glPolygonOffset(-0.008f, -1.5f);
  antenna_colours(colours);
  begin_textured_shadow(*owner, colours, model(), image);
  mesh.draw();
  unbind_shadow();
}

void FloorplanGL::draw_pick_id() {
  SavedState saved;
  object_pass_state();
  glDisable(GL_BLEND);
  flat_draw(mesh, model(), index, 1.0f, false);
}

// ---------------------------------------------------------------------------------------------

SceneRenderer::SceneRenderer(Scene* scene, const SceneResources& resources, uint32_t selected_index)
    : scene_(scene), resources_(resources) {
  // The direction (-1, -1, 2.15) scaled to length 1, about (-0.389, -0.389, 0.835). It points from
  // the scene towards the sun.
  const float length = std::sqrt(1.0f + 1.0f + 2.15f * 2.15f);
  sun_direction_ = {-1.0f / length, -1.0f / length, 2.15f / length};
  const ProgramTable& p = *resources_.programs;
  phong_ = lit_locations(p.two_lights_phong, false);
  phong_shadow_ = lit_locations(p.two_lights_phong_shadow, false);
  texture_light_ = lit_locations(p.texture_light, true);
  texture_light_shadow_ = lit_locations(p.texture_light_shadow, true);
  if (p.normals != 0) {
    normals_.mvp_matrix = glGetUniformLocation(p.normals, "mvp_matrix");
    normals_.m_matrix = glGetUniformLocation(p.normals, "m_matrix");
    normals_.nm_matrix = glGetUniformLocation(p.normals, "nm_matrix");
    normals_.origin = glGetUniformLocation(p.normals, "origin");
    normals_.max_distance = glGetUniformLocation(p.normals, "max_distance");
  }
  flat_ = flat_locations(p.flat);
  if (p.edges != 0) edges_fade_ = glGetUniformLocation(p.edges, "fade");
  batch_lit_ = lit_locations(p.batch_lit, false);
  if (p.batch_lit != 0) batch_lit_walls_ = glGetUniformLocation(p.batch_lit, "walls");
  if (p.batch_normals != 0) {
    batch_normals_.origin = glGetUniformLocation(p.batch_normals, "origin");
    batch_normals_.max_distance = glGetUniformLocation(p.batch_normals, "max_distance");
    batch_normals_walls_ = glGetUniformLocation(p.batch_normals, "walls");
  }

  // The order matters: select looks a renderer up by index, the lists need finished meshes to
  // count triangles, and update_shadow_map further down draws the opaque list.
  make_renderers();
  select(selected_index, false);
  rebuild_lists();

  glGenTextures(1, &shadow_texture_);
  glBindTexture(GL_TEXTURE_2D, shadow_texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32, kShadowSize, kShadowSize, 0,
               GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &shadow_fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_texture_, 0);
  // The framebuffer has depth only, so drawing to and reading from a colour buffer are switched
  // off. This is state of the framebuffer bound at the time, which is why the previous one is
  // bound again only afterwards.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glGenSamplers(1, &shadow_sampler_);
  glSamplerParameteri(shadow_sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(shadow_sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(shadow_sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(shadow_sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // A lookup through this sampler returns the result of comparing the fragment's depth with the
  // stored one, smoothed by the linear filter, instead of the depth itself.
  glSamplerParameteri(shadow_sampler_, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glSamplerParameteri(shadow_sampler_, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);

  edge_width_ = resources_.window_width;
  edge_height_ = resources_.window_height;
  make_edge_targets();
  update_shadow_map();
  dimmed_ = false;
  fading_ = false;
  fade_frames_ = 0;
}

// The context has to be current. cancel_fade comes first so that an animation started by a fade is
// stopped, and clearing the renderers releases their meshes and pictures.
SceneRenderer::~SceneRenderer() {
  cancel_fade();
  renderers_.clear();
  batch_.destroy();
  delete_edge_targets();
  if (shadow_fbo_ != 0) glDeleteFramebuffers(1, &shadow_fbo_);
  if (shadow_texture_ != 0) glDeleteTextures(1, &shadow_texture_);
  if (shadow_sampler_ != 0) glDeleteSamplers(1, &shadow_sampler_);
}

// Picks the kind of renderer for a scene object. A wall that separates floors gets the textured
// version, other walls the plain one. Objects that are no wall, antenna or floor plan fall through
// to the base renderer. The meshes are not built yet: callers run build_buffers on the result.
std::unique_ptr<BoxGL> SceneRenderer::make_renderer(uint32_t i) {
  Box* box = scene_->object_at(i);
  if (box->kind == ObjectKind::kWall) {
    auto* wall = static_cast<Wall*>(box);
    if (wall->separating_floors != 0) return std::make_unique<TexWallGL>(this, i, wall);
    return std::make_unique<WallGL>(this, i, wall);
  }
  if (is_antenna(*box)) return std::make_unique<AntennaGL>(this, i, box);
  if (box->kind == ObjectKind::kFloorplan) {
    const std::string image = scene_->project != nullptr
                                  ? floorplan_image_path(scene_->project->architecture, box->floor)
                                  : "";
    return std::make_unique<FloorplanGL>(this, i, box, image);
  }
  return std::make_unique<BoxGL>(this, i, box);
}

// Sorts the visible renderers into the opaque and the transparent list. The lists hold plain
// pointers into renderers_, so this has to run after renderers are added or removed and before the
// next pass. Hidden objects are in neither list and so take part in no pass that walks them.
void SceneRenderer::rebuild_lists() {
  opaque_.clear();
  transparent_.clear();
  std::vector<BoxGL*> plans;
  for (const auto& r : renderers_) {
    const Box& box = *r->object;
    if (!box.visible) continue;
    if (box.kind == ObjectKind::kFloorplan) {
      plans.push_back(r.get());
    } else if (box.transparent) {
      transparent_.push_back(r.get());
    } else {
      opaque_.push_back(r.get());
    }
  }
  // Floor plans go to the front, so the glass is blended over them and not the other way round.
  transparent_.insert(transparent_.begin(), plans.begin(), plans.end());
  listed_triangles_ = 0;
  for (const std::vector<BoxGL*>* list : {&opaque_, &transparent_}) {
    for (const BoxGL* r : *list) listed_triangles_ += static_cast<size_t>(r->mesh.vertex_count) / 3;
  }
}

void SceneRenderer::make_renderers() {
  // Renderer i always belongs to scene object i; selection and pick identifiers rely on it.
  for (uint32_t i = 0; i < scene_->size(); ++i) {
    renderers_.push_back(make_renderer(i));
    renderers_.back()->build_buffers();
  }
}

void SceneRenderer::rebuild_renderers() {
  // The selection is remembered by index, since the renderer it points to is about to be
  // destroyed, and found again once the new ones exist.
  const uint32_t selected = selected_ != nullptr ? selected_->index : kNoIndex;
  const bool opening = opening_selected_;
  selected_ = nullptr;
  renderers_.clear();
  make_renderers();
  // New renderers do not know about a dimming already in force, so they are darkened at once
  // instead of fading.
  if (dimmed_) {
    for (const auto& r : renderers_) r->set_dark();
  }
  select(selected, opening);
  rebuild_lists();
  outlines_valid_ = false;
  // The shadow map is only marked here; refresh_shadow draws it when a pass next needs it, so
  // several rebuilds in a row cost one redraw.
  shadow_stale_ = true;
}

void SceneRenderer::refresh_shadow() {
  if (shadow_stale_) update_shadow_map();
}

void SceneRenderer::add_wall_renderer(uint32_t i) {
  // The renderer is appended, so i has to be the scene's last object for the indexes to keep
  // matching.
  renderers_.push_back(make_renderer(i));
  renderers_.back()->build_buffers();
  rebuild_lists();
}

void SceneRenderer::add_floorplan_renderer(uint32_t i) {
  add_wall_renderer(i);
}

void SceneRenderer::remove_renderer(uint32_t i) {
  if (i >= renderers_.size()) return;
  // The pointer must be dropped before the renderer is erased.
  if (selected_ == renderers_[i].get()) selected_ = nullptr;
  renderers_.erase(renderers_.begin() + static_cast<std::ptrdiff_t>(i));
  // Later objects move down by one: removing 3 out of 0 to 5 turns 4 and 5 into 3 and 4. The scene
  // has to drop its object as well, or the two no longer match.
  for (size_t k = i; k < renderers_.size(); ++k) renderers_[k]->index -= 1;
  batch_dirty_ = true;
  rebuild_lists();
}

void SceneRenderer::rebuild_selected() {
  // The key in outlines_current holds transforms and vertex counts, not the vertices. A reshaped
  // object with the same count would pass as unchanged, so the image is marked out of date by
  // hand.
  outlines_valid_ = false;
  if (selected_ != nullptr) selected_->build_buffers();
}

BoxGL* SceneRenderer::renderer_at(uint32_t i) const {
  return i < renderers_.size() ? renderers_[i].get() : nullptr;
}

void SceneRenderer::select(uint32_t index, bool opening_selected) {
  // An index past the end, such as kNoIndex, clears the selection, and with it the opening flag.
  selected_ = renderer_at(index);
  opening_selected_ = selected_ != nullptr && opening_selected;
}

void SceneRenderer::prepare_for_calculation() {
  outlines_valid_ = false;
  for (const auto& r : renderers_) r->prepare_for_calculation();
}

Vector3f SceneRenderer::to_eye(float x, float y, float z) const {
  const Vector4f e = multiply_vector(view_.view, Vector4f{x, y, z, 1.0f});
  return {e.x, e.y, e.z};
}

Vector3f SceneRenderer::sun_in_view() const {
  const Vector4f e = multiply_vector(
      view_.view, Vector4f{sun_direction_.x, sun_direction_.y, sun_direction_.z, 0.0f});
  return {e.x, e.y, e.z};
}

TextureLookup SceneRenderer::texture_lookup() const {
  const TextureCatalogue* catalogue = resources_.catalogue;
  if (catalogue == nullptr) return {};
  // The returned function keeps the catalogue's pointer, so the catalogue must outlive it. An
  // unknown id gives the default offsets.
  return [catalogue](int32_t id) {
    TextureOffsets offsets;
    if (const Texture* t = catalogue->texture_by_id(id)) {
      offsets.vert_offset = static_cast<float>(t->vert_offset);
      offsets.hor_offset = static_cast<float>(t->hor_offset);
    }
    return offsets;
  };
}

// Renders the scene's depth as the sun sees it, fitted to the scene's bounds. The light's eye
// stands half a diagonal from the centre, towards the sun. Bounds and opaque list have to be up to
// date before the call.
void SceneRenderer::update_shadow_map() {
  shadow_stale_ = false;
  const Vector3d& lo = scene_->bounds_min;
  const Vector3d& hi = scene_->bounds_max;
  const auto d = static_cast<float>(scene_->diagonal);
  const Vector3f c{static_cast<float>((lo.x + hi.x) / 2), static_cast<float>((lo.y + hi.y) / 2),
                   static_cast<float>((lo.z + hi.z) / 2)};
  const Vector3f eye{c.x + sun_direction_.x * d / 2, c.y + sun_direction_.y * d / 2,
                     c.z + sun_direction_.z * d / 2};
  const Matrix4f light_view = look_at(eye, c, {0.0f, 0.0f, 1.0f});
  float max_x = 0.0f;
  float max_y = 0.0f;
  float min_z = 0.0f;
  float max_z = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const Vector4f corner{static_cast<float>((k & 1) != 0 ? hi.x : lo.x),
                          static_cast<float>((k & 2) != 0 ? hi.y : lo.y),
                          static_cast<float>((k & 4) != 0 ? hi.z : lo.z), 1.0f};
    const Vector4f t = multiply_vector(light_view, corner);
    if (k == 0) {
      max_x = t.x;
      max_y = t.y;
      min_z = max_z = t.z;
    }
    // The light looks at the centre of the box, so its corners lie in opposite pairs around the
    // axis and the largest x and y are also the half width and half height. Depth is not centred
    // on the eye, so it needs both ends.
    max_x = std::max(max_x, t.x);
    max_y = std::max(max_y, t.y);
    min_z = std::min(min_z, t.z);
    max_z = std::max(max_z, t.z);
  }
  // Keeps the projection from dividing by zero when the scene has no extent.
  max_x = std::max(max_x, 1e-3f);
  max_y = std::max(max_y, 1e-3f);
  // Eye space looks down -z: the nearest corner has the largest z.
  const float margin = 0.01f * std::max(d, 1.0f);
  // With corner depths from -2 to -10 and a diagonal of 12, the margin is 0.12, near is 1.88 and
  // far 10.12. The margin keeps the outermost faces from being clipped.
  const Matrix4f projection = ortho(-max_x, max_x, -max_y, max_y, -max_z - margin, -min_z + margin);
  light_matrix_ = multiply(projection, light_view);

  {
    SavedState saved;
    glViewport(0, 0, kShadowSize, kShadowSize);
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
    // glClear obeys the depth mask, so writing has to be on before the clear.
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    object_pass_state();
    glDisable(GL_BLEND);
    glDisable(GL_MULTISAMPLE);
    if (batch_ready()) {
      draw_shadow_batched();
    } else {
      // Only the opaque list casts shadows; glass and floor plans do not.
      for (BoxGL* r : opaque_) r->draw_shadow_depth(light_matrix_);
    }
  }
  // Maps device coordinates from -1..1 to the 0..1 of texture coordinates and depth: each of x, y
  // and z becomes 0.5 * v + 0.5, so -1 gives 0 and 1 gives 1. light_matrix_ stays without it for
  // drawing the map.
  Matrix4f bias(0.5f);
  bias.at(3, 3) = 1.0f;
  bias.at(0, 3) = bias.at(1, 3) = bias.at(2, 3) = 0.5f;
  shadow_matrix_ = multiply(bias, light_matrix_);
}

void SceneRenderer::draw_scene(GLuint target_framebuffer, const std::function<void()>& background,
                               float veil) {
  // The count goes down before drawing. On the last frame of a fade fading_ is already false, so
  // frame_fade sets each wall to its exact end value.
  if (fading_ && fade_frames_ > 0) {
    --fade_frames_;
    if (fade_frames_ == 0) {
      if (resources_.animations != nullptr) resources_.animations->stop();
      fading_ = false;
    }
  }
  draw_opaque(target_framebuffer, veil);
  if (background) background();
  // The outlines blend black over the frame, which commutes with the veil's darkening.
  draw_outlines(target_framebuffer);
  draw_antennas(target_framebuffer, veil);
}

void SceneRenderer::draw_opaque(GLuint target_framebuffer, float veil) {
  refresh_shadow();
  SavedState saved;
  glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
  // The object renderers read the veil from their owner during the draw. It is set back to 0
  // below, so that a later pass does not darken by accident.
  veil_ = veil;
  std::vector<BoxGL*> order;
  order.reserve(opaque_.size());
  for (BoxGL* r : near_to_far(opaque_)) {
    // Antennas wait for draw_antennas, which runs after the background and the outlines.
    if (!is_antenna(*r->object)) order.push_back(r);
  }
  if (batch_ready()) {
    draw_lit_batched(order);
  } else {
    for (BoxGL* r : order) r->draw();
  }
  veil_ = 0.0f;
}

// Says whether walls can be drawn from the shared buffer, and rebuilds that buffer first when a
// wall has changed. Both batch programs are needed, since the shadow and outline passes use the
// second. Call it before reading batch_slot, which this method assigns.
bool SceneRenderer::batch_ready() {
  const ProgramTable& p = *resources_.programs;
  if (p.batch_lit == 0 || p.batch_normals == 0) return false;
  if (!batch_dirty_) return true;
  batch_dirty_ = false;
  // Walls past what one buffer texture holds are drawn on their own.
  GLint texels = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
  // Sized for the lit records, the larger kind, so the outline records fit as well. A limit of
  // 65536 texels allows 65536 / 15 = 4369 walls.
  const size_t most = static_cast<size_t>(std::max(texels, 0)) / kLitTexels;
  std::vector<GLuint> buffers;
  std::vector<GLsizei> counts;
  for (const auto& r : renderers_) {
    r->batch_slot = -1;
    if (!r->batchable() || r->mesh.vertex_count == 0 || buffers.size() >= most) continue;
    r->batch_slot = static_cast<int>(buffers.size());
    buffers.push_back(r->mesh.vbo);
    counts.push_back(r->mesh.vertex_count);
  }
  batch_.rebuild(buffers, counts);
  return true;
}

size_t SceneRenderer::batched_walls() {
  return batch_ready() ? batch_.slots() : 0;
}

size_t SceneRenderer::buffer_bytes() const {
  size_t bytes = batch_.bytes();
  for (const auto& r : renderers_) bytes += r->mesh.bytes;
  return bytes;
}

void SceneRenderer::draw_lit_batched(const std::vector<BoxGL*>& order) {
  // The records of the walls in view, then the draws in the list's order: a run of batched
  // walls with one fade is one call, every other object breaks the run and draws itself.
  records_.resize(batch_.slots() * kLitTexels * 4);
  std::vector<float> fades(order.size(), 0.0f);
  std::vector<char> shown(order.size(), 0);
  for (size_t i = 0; i < order.size(); ++i) {
    BoxGL* r = order[i];
    if (r->batch_slot < 0) continue;
    // Every wall's fade takes its step, seen or not.
    fades[i] = static_cast<WallGL*>(r)->frame_fade();
    const Matrix4f m = r->model();
    const Matrix4f mvp = multiply(view_.view_projection, m);
    if (box_outside(mvp, r->mesh.low, r->mesh.high, kWholeScreen)) continue;
    shown[i] = 1;
    const Matrix4f mv = multiply(view_.view, m);
    // Records are placed by slot and not by drawing order, because the shader finds them by the
    // vertex's slot. In floats, slot 2 starts at 2 * 15 * 4 = 120, with mvp at 0, mv at 16, the
    // normal matrix at 32 and the depth matrix at 44 within it. Records of walls out of view keep
    // old values, which is harmless as those walls are not drawn.
    float* at = &records_[static_cast<size_t>(r->batch_slot) * kLitTexels * 4];
    put_matrix(at, mvp);
    put_matrix(at + 16, mv);
    put_normal_matrix(at + 32, normal_matrix(mv));
    put_matrix(at + 44, multiply(shadow_matrix_, m));
  }
  batch_.upload_records(records_);
  const ProgramTable& p = *resources_.programs;
  std::vector<GLint> firsts;
  std::vector<GLsizei> counts;
  float run_fade = 1.0f;
  auto flush = [&] {
    // Runs between single objects and at the end, so it can be called with nothing collected.
    if (firsts.empty()) return;
    SavedState saved;
    object_pass_state();
    glDisable(GL_BLEND);
    glUseProgram(p.batch_lit);
    ColourSet c;
    wall_colours(c, run_fade);
    upload_colours(batch_lit_, c);
    set_two_lights(*this, batch_lit_, 10, 5);
    // The identity stands in for the model, since each wall's own depth matrix is in its record.
    bind_shadow(*this, batch_lit_, Matrix4f(1.0f));
    glUniform1f(batch_lit_.veil, veil_);
    batch_.bind_records(kBatchRecordUnit);
    glUniform1i(batch_lit_walls_, static_cast<GLint>(kBatchRecordUnit));
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_MULTISAMPLE);
    batch_.draw(firsts, counts);
    unbind_shadow();
    firsts.clear();
    counts.clear();
  };
  for (size_t i = 0; i < order.size(); ++i) {
    BoxGL* r = order[i];
    if (r->batch_slot < 0) {
      flush();
      r->draw();
      continue;
    }
    if (shown[i] == 0) continue;
    // The colours are uniforms, one set per call, so a different fade ends the run. Walls at rest
    // have exactly 0 or 1 and walls fading in step have equal values, so runs stay long.
    if (!firsts.empty() && fades[i] != run_fade) flush();
    run_fade = fades[i];
    const auto slot = static_cast<size_t>(r->batch_slot);
    firsts.push_back(batch_.first(slot));
    counts.push_back(batch_.count(slot));
  }
  flush();
}

// Draws the outline image's normals with the batch, in the given order. Unlike the lit pass it
// sets no state of its own: render_outlines has prepared the target and its caller keeps the state
// to restore. Nothing here depends on the fade, so only an unbatched object ends a run.
void SceneRenderer::draw_normals_batched(const std::vector<BoxGL*>& order) {
  records_.resize(batch_.slots() * kNormalsTexels * 4);
  std::vector<char> shown(order.size(), 0);
  for (size_t i = 0; i < order.size(); ++i) {
    const BoxGL* r = order[i];
    if (r->batch_slot < 0) continue;
    const Matrix4f m = r->model();
    const Matrix4f mvp = multiply(view_.view_projection, m);
    if (box_outside(mvp, r->mesh.low, r->mesh.high, kWholeScreen)) continue;
    shown[i] = 1;
    float* at = &records_[static_cast<size_t>(r->batch_slot) * kNormalsTexels * 4];
    put_matrix(at, mvp);
    put_matrix(at + 16, m);
    put_normal_matrix(at + 32, normal_matrix(m));
  }
  batch_.upload_records(records_);
  const ProgramTable& p = *resources_.programs;
  const Scene& sc = *scene_;
  std::vector<GLint> firsts;
  std::vector<GLsizei> counts;
  auto flush = [&] {
    if (firsts.empty()) return;
    glUseProgram(p.batch_normals);
    glUniform4f(batch_normals_.origin, static_cast<float>(sc.bounds_min.x),
                static_cast<float>(sc.bounds_min.y), static_cast<float>(sc.bounds_min.z), 1.0f);
    glUniform1f(batch_normals_.max_distance, static_cast<float>(sc.diagonal));
    batch_.bind_records(kBatchRecordUnit);
    glUniform1i(batch_normals_walls_, static_cast<GLint>(kBatchRecordUnit));
    glActiveTexture(GL_TEXTURE0);
    batch_.draw(firsts, counts);
    firsts.clear();
    counts.clear();
  };
  for (size_t i = 0; i < order.size(); ++i) {
    BoxGL* r = order[i];
    if (r->batch_slot < 0) {
      flush();
      r->draw_normals();
      continue;
    }
    if (shown[i] == 0) continue;
    const auto slot = static_cast<size_t>(r->batch_slot);
    firsts.push_back(batch_.first(slot));
    counts.push_back(batch_.count(slot));
  }
  flush();
}

void SceneRenderer::draw_shadow_batched() {
  // Only depth reaches the shadow map, which has no colour buffer: the outline image's program
  // serves, with the light's matrix in place of the camera's (the same position as the flat
  // program's). Depth comes out the same in any order, so the batched walls go in one call.
  records_.resize(batch_.slots() * kNormalsTexels * 4);
  std::vector<GLint> firsts;
  std::vector<GLsizei> counts;
  for (BoxGL* r : opaque_) {
    if (r->batch_slot < 0) {
      r->draw_shadow_depth(light_matrix_);
      continue;
    }
    const Matrix4f m = r->model();
    // No wall is skipped for being out of the camera's view, since it may still throw its shadow
    // into it.
    float* at = &records_[static_cast<size_t>(r->batch_slot) * kNormalsTexels * 4];
    put_matrix(at, multiply(light_matrix_, m));
    put_matrix(at + 16, m);
    put_normal_matrix(at + 32, normal_matrix(m));
    const auto slot = static_cast<size_t>(r->batch_slot);
    firsts.push_back(batch_.first(slot));
    counts.push_back(batch_.count(slot));
  }
  if (firsts.empty()) return;
  batch_.upload_records(records_);
  glUseProgram(resources_.programs->batch_normals);
  batch_.bind_records(kBatchRecordUnit);
  glUniform1i(batch_normals_walls_, static_cast<GLint>(kBatchRecordUnit));
  glActiveTexture(GL_TEXTURE0);
  batch_.draw(firsts, counts);
}

bool SceneRenderer::outlines_wait_for_still_camera() const {
  return listed_triangles_ > kOutlineTriangleLimit;
}

bool SceneRenderer::outlines_available() const {
  const ProgramTable& p = *resources_.programs;
  return normals_fbo_ != 0 && p.normals != 0 && p.edges != 0;
}

// Redraws the outline image if it is out of date and returns whether it did. The camera test comes
// before outlines_current, because that call records the new state as drawn: leaving after it
// without drawing would make the old image pass as current.
bool SceneRenderer::update_outlines() {
  if (!outlines_available()) return false;
  if (camera_moving_ && outlines_wait_for_still_camera()) return false;
  if (outlines_current()) return false;
  SavedState saved;
  render_outlines();
  return true;
}

void SceneRenderer::draw_outlines(GLuint target_framebuffer) {
  if (!outlines_available()) return;
  // Left out while the camera turns such a building; drawn again when it stops.
  if (camera_moving_ && outlines_wait_for_still_camera()) return;
  update_outlines();
  SavedState saved;
  const ProgramTable& p = *resources_.programs;
  glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
  glDisable(GL_DEPTH_TEST);
  glUseProgram(p.edges);
  glUniform1f(edges_fade_, 0.12f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, normals_texture_);
  glEnable(GL_MULTISAMPLE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  // Only where objects can be: beyond them every pixel and its neighbours are empty and the
  // edge shader would discard it after five reads, which on a software renderer costs as much
  // as the outlines themselves.
  const std::array<int, 4>& r = outline_region_;
  // The region is empty when no listed object reaches the window, and there is nothing to mark.
  if (r[2] <= 0 || r[3] <= 0) return;
  GLint saved_box[4] = {0, 0, 0, 0};
  // The caller may have a scissor box of its own, so the box and the switch are both put back
  // after the quad.
  glGetIntegerv(GL_SCISSOR_BOX, saved_box);
  const GLboolean scissor_was_on = glIsEnabled(GL_SCISSOR_TEST);
  glEnable(GL_SCISSOR_TEST);
  glScissor(r[0], r[1], r[2], r[3]);
  draw_screen_quad(*resources_.arrays);
  glScissor(saved_box[0], saved_box[1], saved_box[2], saved_box[3]);
  if (scissor_was_on == GL_FALSE) glDisable(GL_SCISSOR_TEST);
}

void SceneRenderer::draw_antennas(GLuint target_framebuffer, float veil) {
  refresh_shadow();
  SavedState saved;
  glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
  std::vector<BoxGL*> antennas;
  for (BoxGL* r : opaque_) {
    if (is_antenna(*r->object)) antennas.push_back(r);
  }
  // The transmitter, then the receiver.
  std::sort(antennas.begin(), antennas.end(),
            [](const BoxGL* a, const BoxGL* b) { return a->object->kind < b->object->kind; });
  veil_ = veil;
  for (BoxGL* r : antennas) r->draw();
  veil_ = 0.0f;
}

std::vector<BoxGL*> SceneRenderer::near_to_far(const std::vector<BoxGL*>& list) const {
  // Opaque objects cover each other the same in any order; drawn nearest first, the depth
  // test rejects hidden fragments before they are shaded.
  std::vector<std::pair<float, BoxGL*>> keyed;
  keyed.reserve(list.size());
  for (BoxGL* r : list) {
    const Box& b = *r->object;
    const Vector3f centre = to_eye(static_cast<float>((b.bounds_min.x + b.bounds_max.x) / 2),
                                   static_cast<float>((b.bounds_min.y + b.bounds_max.y) / 2),
                                   static_cast<float>((b.bounds_min.z + b.bounds_max.z) / 2));
    // The eye looks down -z, so a centre at z = -3 gets the key 3 and nearer objects sort first.
    // The stable sort keeps the list's order for equal keys.
    keyed.emplace_back(-centre.z, r);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BoxGL*> sorted;
  sorted.reserve(keyed.size());
  for (const auto& k : keyed) sorted.push_back(k.second);
  return sorted;
}

// Compares the present state with that of the last outline image and stores it as the new one.
// Because of this side effect, a false result has to be followed by render_outlines, and a second
// call in a row returns true.
bool SceneRenderer::outlines_current() {
  // What the outline image depends on: the camera, the target size, and which objects are
  // drawn where with how many vertices.
  std::vector<float> key(camera_key_size(), 0.0f);
  std::copy(view_.view_projection.m, view_.view_projection.m + 16, key.begin());
  key[16] = static_cast<float>(edge_width_);
  key[17] = static_cast<float>(edge_height_);
  for (const std::vector<BoxGL*>* list : {&opaque_, &transparent_}) {
    // The length marks where one list ends, so an object that moves from opaque to transparent
    // changes the key.
    key.push_back(static_cast<float>(list->size()));
    for (const BoxGL* r : *list) {
      key.push_back(static_cast<float>(r->index));
      key.push_back(static_cast<float>(r->mesh.vertex_count));
      for (double v : r->object->transform.m) key.push_back(static_cast<float>(v));
    }
  }
  const bool current = outlines_valid_ && key == outline_key_;
  outline_key_ = std::move(key);
  outlines_valid_ = true;
  return current;
}

// Returns the window rectangle, as x, y, width and height, in which outlines can appear. It
// projects each mesh's box and joins the results, then widens and clips them.
std::array<int, 4> SceneRenderer::outline_region() const {
  const std::array<int, 4> whole{0, 0, edge_width_, edge_height_};
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  bool any = false;
  for (const std::vector<BoxGL*>* list : {&opaque_, &transparent_}) {
    for (const BoxGL* r : *list) {
      const MeshBuffer& m = r->mesh;
      if (m.vertex_count == 0) continue;
      const Matrix4f mvp = multiply(view_.view_projection, r->model());
      for (int k = 0; k < 8; ++k) {
        const Vector4f c = multiply_vector(
            mvp, Vector4f{(k & 1) != 0 ? m.high.x : m.low.x, (k & 2) != 0 ? m.high.y : m.low.y,
                          (k & 4) != 0 ? m.high.z : m.low.z, 1.0f});
        // Behind the eye the projection folds over: no bounds from it.
        if (!(c.w > 1e-6f)) return whole;
        const float x = c.x / c.w;
        const float y = c.y / c.w;
        x0 = any ? std::min(x0, x) : x;
        x1 = any ? std::max(x1, x) : x;
        y0 = any ? std::min(y0, y) : y;
        y1 = any ? std::max(y1, y) : y;
        any = true;
      }
    }
  }
  if (!any) return {0, 0, 0, 0};
  // A box's picture lies inside the hull of its projected corners. The edge pass marks the
  // pixels next to a covered one, so the region is one pixel wider, and one more for rounding.
  auto pixel = [](float ndc, int size) {
    return static_cast<double>(ndc + 1.0f) / 2.0 * static_cast<double>(size);
  };
  // At width 800, x from -0.5 to 0.5 covers pixels 200 to 600; widened by 2 on each side this
  // gives left 198, right 602 and a width of 404.
  const double left = std::max(std::floor(pixel(x0, edge_width_)) - 2.0, 0.0);
  const double bottom = std::max(std::floor(pixel(y0, edge_height_)) - 2.0, 0.0);
  const double right = std::min(std::ceil(pixel(x1, edge_width_)) + 2.0, double(edge_width_));
  const double top = std::min(std::ceil(pixel(y1, edge_height_)) + 2.0, double(edge_height_));
  if (right <= left || top <= bottom) return {0, 0, 0, 0};
  return {static_cast<int>(left), static_cast<int>(bottom), static_cast<int>(right - left),
          static_cast<int>(top - bottom)};
}

// Draws the image that the edge shader reads. It changes the framebuffer, viewport and clear
// values, so the caller keeps the state to restore.
void SceneRenderer::render_outlines() {
  outline_region_ = outline_region();
  glViewport(0, 0, edge_width_, edge_height_);
  glBindFramebuffer(GL_FRAMEBUFFER, normals_fbo_);
  // Zero marks a pixel that no object covers.
  glClearColor(0, 0, 0, 0);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  object_pass_state();
  // The pixels hold normals and distances and not colours, so blending would corrupt them.
  glDisable(GL_BLEND);
  glDisable(GL_MULTISAMPLE);
  std::vector<BoxGL*> order = near_to_far(opaque_);
  order.insert(order.end(), transparent_.begin(), transparent_.end());
  if (batch_ready()) {
    draw_normals_batched(order);
  } else {
    for (BoxGL* r : order) r->draw_normals();
  }
}

void SceneRenderer::draw_transparent_pass() {
  // Draws into whichever framebuffer is bound. Floor plans read the shadow map, so it has to be up
  // to date here as well.
  refresh_shadow();
  for (BoxGL* r : transparent_) r->draw_transparent();
}

void SceneRenderer::draw_alpha_masks() {
  for (BoxGL* r : transparent_) r->draw_alpha_mask();
}

void SceneRenderer::draw_pick_ids() {
  // Only the objects that can reach the scissor box (a pick reads one pixel): the box's
  // rectangle, a pixel wider on each side, in device coordinates of the viewport.
  ScreenRect rect = kWholeScreen;
  if (glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE) {
    GLint box[4] = {0, 0, 0, 0};
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // An empty viewport would divide by zero below, so the whole screen is kept and nothing is
    // left out by the scissor box.
    if (viewport[2] > 0 && viewport[3] > 0) {
      auto ndc = [](int pixel, int origin, int size) {
        return 2.0f * static_cast<float>(pixel - origin) / static_cast<float>(size) - 1.0f;
      };
      // With a viewport 800 wide and a scissor box of one pixel at 400, x runs from pixel 399 to
      // 402, that is from -0.0025 to 0.005.
      rect = {ndc(box[0] - 1, viewport[0], viewport[2]),
              ndc(box[0] + box[2] + 1, viewport[0], viewport[2]),
              ndc(box[1] - 1, viewport[1], viewport[3]),
              ndc(box[1] + box[3] + 1, viewport[1], viewport[3])};
    }
  }
  for (const std::vector<BoxGL*>* list : {&opaque_, &transparent_}) {
    for (BoxGL* r : *list) {
      if (r->mesh.vertex_count == 0) continue;
      const Matrix4f mvp = multiply(view_.view_projection, r->model());
      if (box_outside(mvp, r->mesh.low, r->mesh.high, rect)) continue;
      r->draw_pick_id();
    }
  }
}

void SceneRenderer::explode(double factor) {
  scene_->explode_all(factor);
  outlines_valid_ = false;
  // The objects have moved, so the map is fitted and drawn again after the scene has set its new
  // positions.
  update_shadow_map();
}

bool SceneRenderer::make_edge_targets() {
  // A window without area, for instance a minimised one, needs no targets and is no error.
  // normals_fbo_ stays 0, which outlines_available reports as having no outlines.
  if (edge_width_ <= 0 || edge_height_ <= 0) return true;
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  // Nearest filtering keeps neighbouring pixels apart; mixing two normals would soften the jumps
  // that the edge pass looks for.
  normals_texture_ = new_texture_2d(GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
  // Half floats hold the unit normal and the scaled distance (steps of 1/1024 of the scene's
  // diagonal) at half the memory traffic of full floats.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, edge_width_, edge_height_, 0, GL_RGBA, GL_FLOAT,
               nullptr);
  glGenRenderbuffers(1, &normals_depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, normals_depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, edge_width_, edge_height_);
  glGenFramebuffers(1, &normals_fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, normals_fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, normals_texture_, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, normals_depth_);
  // The status belongs to the bound framebuffer, so it is read before the previous one is bound
  // again.
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);

  glBindTexture(GL_TEXTURE_2D, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    error_ = incomplete_edge_target(status);
    delete_edge_targets();
    // After a failure the outlines are off while the other passes go on. The next resize tries
    // again.
    edge_width_ = edge_height_ = 0;
    return false;
  }
  error_.clear();
  return true;
}

void SceneRenderer::delete_edge_targets() {
  if (normals_fbo_ != 0) glDeleteFramebuffers(1, &normals_fbo_);
  if (normals_depth_ != 0) glDeleteRenderbuffers(1, &normals_depth_);
  if (normals_texture_ != 0) glDeleteTextures(1, &normals_texture_);
  // Zeroes the names, so a second call does nothing and outlines_available turns false.
  normals_fbo_ = normals_depth_ = normals_texture_ = 0;
}

bool SceneRenderer::resize(int window_width, int window_height) {
  resources_.window_width = window_width;
  resources_.window_height = window_height;
  delete_edge_targets();
  // The new texture is empty even if the size is the same as before, when the key alone would
  // still match.
  outlines_valid_ = false;
  edge_width_ = window_width;
  edge_height_ = window_height;
  return make_edge_targets();
}

void SceneRenderer::cancel_fade() {
  // A running fade holds one start of the animations, so stop is called only while fading_ is set.
  // Starting a fade goes through here first, which keeps starts and stops in pairs.
  if (fading_ && resources_.animations != nullptr) resources_.animations->stop();
  fading_ = false;
  fade_frames_ = 0;
}

void SceneRenderer::dim_all() {
  dimmed_ = true;
  // Ends any running fade, so the walls go dark at once. start_dim_fade is the gradual way.
  cancel_fade();
  for (const auto& r : renderers_) r->set_dark();
}

void SceneRenderer::undim_all() {
  dimmed_ = false;
  cancel_fade();
  for (const auto& r : renderers_) r->set_bright();
}

void SceneRenderer::start_dim_fade(bool bright) {
  dimmed_ = !bright;
  // The code does not change; the call is made for the fade it starts.
  set_highlight_material(highlight_material_);
}

void SceneRenderer::set_highlight_material(int32_t code) {
  highlight_material_ = code;
  cancel_fade();
  fading_ = true;
  if (resources_.animations != nullptr) resources_.animations->start();
  // Counts the frames of a 400 ms fade plus a tenth, so the steps in frame_fade reach their end
  // before the count does. At 16 ms this is floor(25 * 1.1) = 27 frames for 25 steps. A very slow
  // frame still gives 1.
  fade_frames_ = std::max(1, static_cast<int>(std::floor(400.0 / frame_time_ms_ * 1.1)));
}

// There is room for one saved state, so a second save before restore_state replaces the first.
void SceneRenderer::save_state() {
  saved_dimmed_ = dimmed_;
  saved_fading_ = fading_;
  saved_fade_frames_ = fade_frames_;
  for (const auto& r : renderers_) r->save_fade();
}

void SceneRenderer::restore_state() {
  // Stops an animation that is running now, before fading_ is overwritten. If the saved state was
  // in a fade, the animation is started again below, so each start still has its stop.
  cancel_fade();
  dimmed_ = saved_dimmed_;
  fading_ = saved_fading_;
  fade_frames_ = saved_fade_frames_;
  if (fading_ && resources_.animations != nullptr) resources_.animations->start();
  for (const auto& r : renderers_) r->restore_fade();
}

// ---------------------------------------------------------------------------------------------

uint32_t pick_id_of(const uint8_t rgba[4]) {
  // Reverses the split in flat_draw and ignores alpha. The background that begin clears to, 255 in
  // all three, gives 16777215.
  return static_cast<uint32_t>(rgba[0]) + 256u * rgba[1] + 65536u * rgba[2];
}

PickTarget::~PickTarget() {
  destroy();
}

bool PickTarget::make(int width, int height) {
  return target_.make(width, height, {GL_RGBA8, false, GL_DEPTH_COMPONENT24, false});
}

void PickTarget::begin(int x, int y) {
  target_.begin();
  glDisable(GL_MULTISAMPLE);
  // Only the pixel that is read: the identifier passes leave out what cannot reach it.
  glEnable(GL_SCISSOR_TEST);
  // Window y runs down and GL rows run up: at height 600, y = 0 is row 599. The scissor is set
  // before the clear, so the clear touches this one pixel only, and draw_pick_ids takes its
  // rectangle from the same box.
  glScissor(x, target_.height() - y - 1, 1, 1);
  glClearColor(1, 1, 1, 0);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

uint32_t PickTarget::read(int x, int y) {
  // Read as bytes: a float read back times 255 can truncate k / 255 to k - 1.
  uint8_t rgba[4] = {255, 255, 255, 0};
  // x and y have to be those given to begin, as no other pixel was cleared or drawn. This call
  // also ends the pass.
  target_.read_pixel(x, target_.height() - y - 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glDisable(GL_SCISSOR_TEST);
  target_.end();
  return pick_id_of(rgba);
}

float PickTarget::depth(int x, int y) const {
  // 1 is the depth the target is cleared to, the far end.
  float value = 1.0f;
  target_.read_pixel(x, target_.height() - y - 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
  return value;
}

void PickTarget::destroy() {
  target_.destroy();
}

// ---------------------------------------------------------------------------------------------

PictureTarget::~PictureTarget() {
  destroy();
}

bool PictureTarget::make(int width, int height) {
  return target_.make(width, height, {GL_RGBA8, false, GL_DEPTH_COMPONENT32, true});
}

bool PictureTarget::begin(const float clear[4]) {
  // On false nothing was bound or cleared, so the caller must not draw or call finish.
  if (!target_.made()) return false;
  target_.begin();
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  return true;
}

std::vector<uint8_t> PictureTarget::finish() {
  std::vector<uint8_t> pixels = target_.read_rgba();
  target_.end();
  return pixels;
}

void PictureTarget::destroy() {
  target_.destroy();
}

// ---------------------------------------------------------------------------------------------

Matrix4f thumbnail_projection(const Scene& scene, const Matrix4f& view, float fovy) {
  const Vector3d& lo = scene.bounds_min;
  const Vector3d& hi = scene.bounds_max;
  float nearest = 0.0f;
  float farthest = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const Vector4f corner{static_cast<float>((k & 1) != 0 ? hi.x : lo.x),
                          static_cast<float>((k & 2) != 0 ? hi.y : lo.y),
                          static_cast<float>((k & 4) != 0 ? hi.z : lo.z), 1.0f};
    // Distance along the view direction, negative for a corner behind the eye.
    const float distance = -multiply_vector(view, corner).z;
    if (k == 0) nearest = farthest = distance;
    nearest = std::min(nearest, distance);
    farthest = std::max(farthest, distance);
  }
  farthest = std::max(farthest * 1.01f, 0.2f);
  // Distances from 10 to 30 give near 9.9 and far 30.3. With the eye inside the building, -5 to 20
  // gives far 20.2 and near 0.00202, the lower limit: a perspective needs a near plane above 0,
  // and the ratio to far bounds the loss of depth precision.
  nearest = std::clamp(nearest * 0.99f, farthest * 1e-4f, farthest * 0.5f);
  return perspective(fovy, 1.0f, nearest, farthest);
}

// Renders the scene from another camera into a square picture and writes it as a PNG. The renderer
// is borrowed from the window, so its view, selection and fade are put aside first and put back
// afterwards.
bool render_project_thumbnail(SceneRenderer& renderer, PictureTarget& target, const Matrix4f& view,
                              float fovy, const std::string& path) {
  if (!target.make(kThumbnailSize, kThumbnailSize)) return false;
  const ViewMatrices saved_view = renderer.view();
  const BoxGL* saved_selection = renderer.selected();
  const bool saved_opening = renderer.opening_selected();
  // Saved before undim_all, which ends a running fade and brightens the walls.
  renderer.save_state();
  renderer.undim_all();
  renderer.select(kNoIndex, false);
  ViewMatrices camera;
  camera.view = view;
  camera.projection = thumbnail_projection(*renderer.scene(), view, fovy);
  camera.view_projection = multiply(camera.projection, camera.view);
  renderer.set_view(camera);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.0f};
  const std::vector<uint8_t> pixels = target.render(grey, [&renderer](GLuint framebuffer) {
    renderer.draw_scene(framebuffer);
    renderer.draw_transparent_pass();
  });
  // Everything is put back before the result is checked, so a failed render leaves the window's
  // view as it was too.
  renderer.set_view(saved_view);
  renderer.select(saved_selection != nullptr ? saved_selection->index : kNoIndex, saved_opening);
  renderer.restore_state();
  if (pixels.empty()) return false;
  return write_png(path, kThumbnailSize, kThumbnailSize, pixels.data());
}

}  // namespace korvane::render
