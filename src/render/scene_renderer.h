#pragma once

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/targets.h"
#include "model/box.h"
#include "model/scene.h"
#include "model/textures.h"
#include "model/wall.h"
#include "render/animation.h"
#include "render/matrix.h"
#include "render/picking.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/text.h"
#include "render/texture.h"
#include "render/wall_batch.h"

namespace korvane::render {

// The icon slots of the two antennas.
constexpr int kTransmitterIconSlot = 42;
constexpr int kReceiverIconSlot = 43;

// What the scene renderers draw with; everything is owned by the shell and outlives the
// renderer. `catalogue` may be null (slabs then have no texture record).
struct SceneResources {
  const ProgramTable* programs = nullptr;
  const SharedArrays* arrays = nullptr;
  TextureCache* textures = nullptr;
  const TextureCatalogue* catalogue = nullptr;
  AnimationCount* animations = nullptr;
  // Window size in pixels.
  int window_width = 0;
  int window_height = 0;
};

// Uniform locations of the lit programs, looked up once per renderer set.
struct LitLocations {
  GLint ambient_color = -1;
  GLint diffuse_color = -1;
  GLint specular_color = -1;
  GLint shininess = -1;
  GLint light_position1 = -1;  // "light_position" in the textured programs
  GLint light_position2 = -1;
  GLint mvp_matrix = -1;
  GLint mv_matrix = -1;
  GLint normal_matrix = -1;
  GLint sun_dir = -1;
  GLint depth_mvp_matrix = -1;
  GLint shadow_map = -1;
  GLint color_map = -1;
  GLint veil = -1;  // the shadowed programs' share of darkening
};

struct NormalsLocations {
  GLint mvp_matrix = -1;
  GLint m_matrix = -1;
  GLint nm_matrix = -1;
  GLint origin = -1;
  GLint max_distance = -1;
};

// The colours a lit draw uses.
struct ColourSet {
  float ambient[4] = {0.4f, 0.4f, 0.4f, 1.0f};
  float diffuse[4] = {0.7f, 0.7f, 0.7f, 1.0f};
  float specular[4] = {0.15f, 0.15f, 0.15f, 1.0f};
  float shininess = 40.0f;
};

class SceneRenderer;

// One vertex array with its buffer.
struct MeshBuffer {
  GLuint vao = 0;
  GLuint vbo = 0;
  int vertex_count = 0;
  size_t bytes = 0;  // uploaded
  // The box around the uploaded positions (empty when there are none).
  Vector3f low{0.0f, 0.0f, 0.0f};
  Vector3f high{0.0f, 0.0f, 0.0f};
  // Uploads `floats` with `stride` floats per vertex: position (3), normal (3) when the stride
  // is at least 6, texture coordinates (2) when it is 8.
  void upload(const std::vector<float>& floats, int stride);
  void draw() const;
  void destroy();
};

// The renderer of one scene object. Renderer i always draws object i.
class BoxGL {
 public:
  BoxGL(SceneRenderer* owner, uint32_t index, Box* object);
  virtual ~BoxGL();
  BoxGL(const BoxGL&) = delete;
  BoxGL& operator=(const BoxGL&) = delete;

  virtual void save_fade() { saved_fade = fade; }
  virtual void restore_fade() { fade = saved_fade; }
  virtual void set_dark() { fade = 0.0f; }
  virtual void set_bright() { fade = 1.0f; }
  virtual void prepare_for_calculation();
  virtual void build_buffers();
  virtual void draw_shadow_depth(const Matrix4f& light_matrix);
  virtual void draw() {}
  virtual void draw_normals();
  virtual void draw_highlight();
  virtual void draw_transparent();
  virtual void draw_alpha_mask() {}
  virtual void draw_pick_id();
  virtual void draw_hole_pick_ids() {}
  // Whether the opaque and outline passes may draw this object's mesh from the owner's batch of
  // walls (lit with the wall colours of its fade, no textures).
  virtual bool batchable() const { return false; }

  // The object's transform in single precision.
  Matrix4f model() const { return Matrix4f(object->transform); }
  // Whether anything is uploaded.
  int vertex_count() const { return mesh.vertex_count; }

  uint32_t index;
  Box* object;
  SceneRenderer* owner;
  MeshBuffer mesh;
  ColourSet colours;
  float fade = 1.0f;
  float saved_fade = 1.0f;
  // Its place in the owner's batch of walls; -1 when it is drawn on its own.
  int batch_slot = -1;

 protected:
  // "2lights_phong" with the current colour set and the two overhead lights, blended.
  void phong_draw(const MeshBuffer& buffer, const Matrix4f& model);
  void flat_draw(const MeshBuffer& buffer, const Matrix4f& model, uint32_t id, float alpha,
                 bool cull);
};

// The opening's box of a wall, for hole picking.
struct OpeningBox {
  uint32_t hole_index = 0;
  Hole* hole = nullptr;
  MeshBuffer mesh;
};

class WallGL : public BoxGL {
 public:
  WallGL(SceneRenderer* owner, uint32_t index, Wall* wall);
  ~WallGL() override;

  void build_buffers() override;
  void draw() override;
  void draw_transparent() override;
  void draw_alpha_mask() override;
  void draw_hole_pick_ids() override;

  bool batchable() const override { return true; }

  Wall* wall() const { return static_cast<Wall*>(object); }
  std::vector<OpeningBox> opening_boxes;

  // The dimming factor for this frame, advancing a running fade.
  float frame_fade();

 protected:
  void set_glass_colours();
  // The lit, shadowed draw of `buffer` with the dimming colours.
  void draw_lit(const MeshBuffer& buffer);
};

// Slabs and ceilings: the back face textured from the catalogue, the rest lit.
class TexWallGL : public WallGL {
 public:
  TexWallGL(SceneRenderer* owner, uint32_t index, Wall* wall);
  ~TexWallGL() override;

  void build_buffers() override;
  void draw() override;
  bool batchable() const override { return false; }

  MeshBuffer textured;
  MeshBuffer lit;
};

class AntennaGL : public BoxGL {
 public:
  AntennaGL(SceneRenderer* owner, uint32_t index, Box* antenna);

  void build_buffers() override;
  void draw() override;
  void draw_normals() override {}
  void draw_highlight() override;
  void draw_transparent() override {}

  GLuint icon() const;
};

class FloorplanGL : public BoxGL {
 public:
  // Loads the floor-plan picture `image_path` (0 texture when it cannot be read).
  FloorplanGL(SceneRenderer* owner, uint32_t index, Box* floorplan, const std::string& image_path);
  ~FloorplanGL() override;

  void build_buffers() override;
  void draw_shadow_depth(const Matrix4f&) override {}
  void draw_highlight() override {}
  void draw_transparent() override;
  void draw_pick_id() override;

  GLuint image = 0;
};

// The floor-plan picture of a project: the scene file's name with ".xml" replaced by "f.png".
std::string floorplan_image_path(const std::string& scene_file, int32_t floor = 0);

// Draws a scene: one renderer per object in scene order, the opaque and transparent lists,
// the sun's shadow map, the outline pass and the identifier passes. The caller gives the
// camera's matrices with set_view before drawing.
class SceneRenderer {
 public:
  static constexpr int kShadowSize = 3072;

  // Needs a current context. `selected_index` is the selected object (kNoIndex for none).
  SceneRenderer(Scene* scene, const SceneResources& resources, uint32_t selected_index = kNoIndex);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // The camera for the following draws.
  void set_view(const ViewMatrices& view) { view_ = view; }
  const ViewMatrices& view() const { return view_; }
  // Duration of the last frame in milliseconds (drives the dimming fades).
  void set_frame_time(double milliseconds) { frame_time_ms_ = milliseconds > 0 ? milliseconds : 1; }
  double frame_time() const { return frame_time_ms_; }

  void rebuild_lists();
  // The scene's objects were added, deleted or replaced (an edit, undo): makes every object's
  // renderer again and keeps the selection by index. The shadow map follows at the next pass
  // that shows it, so that a run of edits (a drag in the plan view) renders it once.
  void rebuild_renderers();
  void add_wall_renderer(uint32_t i);
  void add_floorplan_renderer(uint32_t i);
  void remove_renderer(uint32_t i);
  void rebuild_selected();
  BoxGL* renderer_at(uint32_t i) const;
  size_t size() const { return renderers_.size(); }
  void prepare_for_calculation();
  void update_shadow_map();
  // The main pass: draw_opaque, `background` (the sky box, which then fills only what the
  // objects left uncovered), draw_outlines, draw_antennas, and a step of a running fade.
  // `veil` darkens the objects by that share, as a black quad of alpha `veil` drawn over the
  // finished pass would (the window's dimming; the background darkens itself the same), at no
  // cost of its own.
  void draw_scene(GLuint target_framebuffer, const std::function<void()>& background = {},
                  float veil = 0.0f);
  // The opaque objects except the antennas, nearest first.
  void draw_opaque(GLuint target_framebuffer, float veil = 0.0f);
  // Renders the outline image again when the camera or the objects changed since the last one;
  // returns whether it did.
  bool update_outlines();
  // The outlines over the frame, found in the outline image (brought up to date first).
  void draw_outlines(GLuint target_framebuffer);
  // The transmitter, then the receiver.
  void draw_antennas(GLuint target_framebuffer, float veil = 0.0f);
  // While the camera is dragged, a building too large to outline at the frame rate is drawn
  // without its outlines; the outline image is rendered again once the drag ends.
  void set_camera_moving(bool moving) { camera_moving_ = moving; }
  bool camera_moving() const { return camera_moving_; }
  // Whether this building leaves its outlines out of a camera drag (kOutlineTriangleLimit).
  bool outlines_wait_for_still_camera() const;
  static constexpr size_t kOutlineTriangleLimit = 50000;
  // A wall's buffers changed (its renderer's build_buffers): the batch is gathered again
  // before the next pass that draws from it.
  void batch_changed() { batch_dirty_ = true; }
  // How many walls the batch holds, and the GL memory it and the renderers' own buffers hold.
  size_t batched_walls();
  size_t buffer_bytes() const;
  // The darkening of the objects being drawn: the veil inside draw_opaque and draw_antennas,
  // else 0.
  float veil() const { return veil_; }
  void draw_transparent_pass();
  void draw_alpha_masks();
  void draw_pick_ids();
  void explode(double factor);
  // Recreates the outline image for a new window size. False when its
  // framebuffer is incomplete (error() says so; the window ends on it).
  bool resize(int window_width, int window_height);
  // Empty while the off-screen targets are usable; else
  // "failed to make complete custom framebuffer object %x". Set by the
  // constructor and resize().
  const std::string& error() const { return error_; }

  void select(uint32_t index, bool opening_selected);
  BoxGL* selected() const { return selected_; }
  bool opening_selected() const { return opening_selected_; }

  void dim_all();
  void undim_all();
  void start_dim_fade(bool bright);
  void set_highlight_material(int32_t code);
  void save_state();
  void restore_state();
  bool dimmed() const { return dimmed_; }
  bool fading() const { return fading_; }
  int fade_frames() const { return fade_frames_; }
  int32_t highlight_material() const { return highlight_material_; }

  const std::vector<BoxGL*>& opaque() const { return opaque_; }
  const std::vector<BoxGL*>& transparent() const { return transparent_; }
  const Matrix4f& shadow_matrix() const { return shadow_matrix_; }
  const Matrix4f& light_matrix() const { return light_matrix_; }
  GLuint shadow_texture() const { return shadow_texture_; }
  int edge_width() const { return edge_width_; }
  int edge_height() const { return edge_height_; }

  Scene* scene() const { return scene_; }
  const SceneResources& resources() const { return resources_; }
  const ProgramTable& programs() const { return *resources_.programs; }
  const LitLocations& phong() const { return phong_; }
  const LitLocations& phong_shadow() const { return phong_shadow_; }
  const LitLocations& texture_light() const { return texture_light_; }
  const LitLocations& texture_light_shadow() const { return texture_light_shadow_; }
  const NormalsLocations& normals() const { return normals_; }
  const FlatLocations& flat() const { return flat_; }
  GLuint shadow_sampler() const { return shadow_sampler_; }
  // `sun_direction` in eye space.
  Vector3f sun_in_view() const;
  // A world point in eye space.
  Vector3f to_eye(float x, float y, float z) const;
  // The texture lookup for slab texture coordinates.
  TextureLookup texture_lookup() const;

  // The scene has unsaved changes.
  bool modified = false;

 private:
  std::unique_ptr<BoxGL> make_renderer(uint32_t i);
  bool outlines_available() const;
  void make_renderers();
  // Gathers the batch again when a wall changed; false when the walls are drawn one by one
  // (the batch programs are missing).
  bool batch_ready();
  // The lit, shadowed draw of the opaque list in `order`: walls of the batch in runs of one
  // draw each, the other objects one by one, in that order; walls outside the view are left
  // out.
  void draw_lit_batched(const std::vector<BoxGL*>& order);
  // The outline image's normals of `order` the same way.
  void draw_normals_batched(const std::vector<BoxGL*>& order);
  // The shadow map's depth of the opaque list, the batched walls in one call.
  void draw_shadow_batched();
  // Renders the shadow map when an edit left it behind the scene.
  void refresh_shadow();
  bool make_edge_targets();
  void delete_edge_targets();
  void cancel_fade();
  // Whether the outline image of the last frame still fits this one (same camera, objects,
  // places and vertex counts); records this frame's state.
  bool outlines_current();
  // The normals pass into the outline image.
  void render_outlines();
  // The pixels of the outline image the objects of both lists can touch, widened by the edge
  // pass's reach (x, y, width, height); the whole image when a corner lies behind the eye.
  std::array<int, 4> outline_region() const;
  // The list ordered by the eye distance of each object's centre, nearest first.
  std::vector<BoxGL*> near_to_far(const std::vector<BoxGL*>& list) const;
  static constexpr size_t camera_key_size() { return 18; }

  Scene* scene_;
  SceneResources resources_;
  ViewMatrices view_;
  double frame_time_ms_ = 1000.0 / 60.0;
  float veil_ = 0.0f;
  std::vector<std::unique_ptr<BoxGL>> renderers_;
  BoxGL* selected_ = nullptr;
  bool opening_selected_ = false;
  int32_t highlight_material_ = -1;
  Vector3f sun_direction_;
  GLuint shadow_fbo_ = 0;
  GLuint shadow_texture_ = 0;
  GLuint shadow_sampler_ = 0;
  Matrix4f light_matrix_;
  Matrix4f shadow_matrix_;
  bool dimmed_ = false;
  bool fading_ = false;
  int fade_frames_ = 0;
  bool saved_dimmed_ = false;
  bool saved_fading_ = false;
  int saved_fade_frames_ = 0;
  int edge_width_ = 0;
  int edge_height_ = 0;
  GLuint normals_fbo_ = 0;
  GLuint normals_depth_ = 0;
  GLuint normals_texture_ = 0;
  std::vector<float> outline_key_;
  std::array<int, 4> outline_region_{0, 0, 0, 0};
  bool outlines_valid_ = false;
  GLint edges_fade_ = -1;
  LitLocations phong_;
  LitLocations phong_shadow_;
  LitLocations texture_light_;
  LitLocations texture_light_shadow_;
  NormalsLocations normals_;
  FlatLocations flat_;
  std::vector<BoxGL*> opaque_;
  std::vector<BoxGL*> transparent_;
  std::string error_;  // why the off-screen targets could not be made
  WallBatch batch_;
  bool batch_dirty_ = true;
  std::vector<float> records_;  // the batch's per-wall records of the pass being drawn
  LitLocations batch_lit_;
  GLint batch_lit_walls_ = -1;
  NormalsLocations batch_normals_;
  GLint batch_normals_walls_ = -1;
  bool camera_moving_ = false;
  bool shadow_stale_ = false;  // the shadow map waits for the next pass that shows it
  // The number of triangles of the opaque and transparent lists when the lists were made.
  size_t listed_triangles_ = 0;
};

// The identifier of a picked RGBA pixel: red + 256 green + 65536 blue.
uint32_t pick_id_of(const uint8_t rgba[4]);

// The window-sized target of the identifier passes.
class PickTarget {
 public:
  PickTarget() = default;
  ~PickTarget();
  PickTarget(const PickTarget&) = delete;
  PickTarget& operator=(const PickTarget&) = delete;

  // Makes (or remakes for a new size) the target; prints "failed to make complete framebuffer
  // object %x" when it is incomplete.
  bool make(int width, int height);
  // Clears to (1, 1, 1, 0), runs `draw` with the target bound and multisampling off, and reads
  // the identifier at window pixel (x, y) counted from the top-left corner. The caller's
  // framebuffer and viewport are bound again afterwards.
  template <typename Draw>
  uint32_t pick(int x, int y, Draw&& draw) {
    begin(x, y);
    draw();
    return read(x, y);
  }
  // The depth (0-1) at the same pixel after the last pick.
  float depth(int x, int y) const;
  void destroy();
  GLuint framebuffer() const { return target_.framebuffer(); }
  bool made() const { return target_.made(); }

 private:
  void begin(int x, int y);
  uint32_t read(int x, int y);

  gpu::RenderTarget target_;
};

// A multisampled off-screen picture resolved into plain RGBA (the project thumbnail).
class PictureTarget {
 public:
  PictureTarget() = default;
  ~PictureTarget();
  PictureTarget(const PictureTarget&) = delete;
  PictureTarget& operator=(const PictureTarget&) = delete;

  // Makes both framebuffers once; prints "failed to make complete framebuffer object %x" or
  // "failed to make complete blit framebuffer object %x" and returns false when incomplete.
  bool make(int width, int height);
  // Binds the multisampled framebuffer, clears it to `clear` (RGBA), runs `draw` with the
  // framebuffer's name, resolves it and returns the RGBA bytes (bottom row first); empty when
  // not made. The caller's draw framebuffer and viewport are kept.
  template <typename Draw>
  std::vector<uint8_t> render(const float clear[4], Draw&& draw) {
    if (!begin(clear)) return {};
    draw(target_.framebuffer());
    return finish();
  }
  void destroy();
  int width() const { return target_.width(); }
  int height() const { return target_.height(); }

 private:
  bool begin(const float clear[4]);
  std::vector<uint8_t> finish();

  gpu::RenderTarget target_;
};

constexpr int kThumbnailSize = 108;

// The project thumbnail: a kThumbnailSize square view of the scene from the camera's `view`
// with vertical field of view `fovy` (radians), aspect 1 and the depth range over the scene's
// bounds, without selection or material highlight, written as a PNG to `path`. `target` is made
// on first use and kept. Returns false (leaving the old file) when nothing could be rendered
// or written.
bool render_project_thumbnail(SceneRenderer& renderer, PictureTarget& target, const Matrix4f& view,
                              float fovy, const std::string& path);
// The projection `render_project_thumbnail` uses: near and far planes just around the scene.
Matrix4f thumbnail_projection(const Scene& scene, const Matrix4f& view, float fovy);

}  // namespace korvane::render
