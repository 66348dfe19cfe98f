/*
 * Draws a snapshot's signal map, with the building around it if there is one, into a square
 * off-screen picture and can write it as a PNG without a window. A camera comes from
 * top_view_camera or picture_camera, picture_matrices fits the depth range to it, and
 * SnapshotPictureTarget::render draws the layers and returns the pixels. The renderer passed in
 * may be in use elsewhere, so its view and selection are put back afterwards. The headless path
 * creates its own GL context, which must outlive every GL object made in it.
 */
#include "render/snapshot_picture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "gpu/headless_gl.h"
#include "gpu/targets.h"
#include "render/gl_state.h"
#include "render/image.h"
#include "render/texture.h"

namespace korvane::render {

namespace {

// Shared by the camera distance and the projection; with different angles the area would no longer
// fill the picture.
constexpr double kFieldOfView = 10.0 * std::numbers::pi / 180.0;

Vector3f to_float(const Vector3d& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace

// For a 10 m area the eye stands 5 / tan(5 degrees) * 1.02, about 58.3 m, above the centre. The
// longer side decides, and the minimum of 0.1 keeps the eye off the centre when the area is empty.
PictureCamera top_view_camera(const Snapshot& s) {
  const double dx = s.rx_area_dimension[0], dy = s.rx_area_dimension[1];
  PictureCamera c;
  c.centre = {s.rx_area_translation.x + dx / 2, s.rx_area_translation.y + dy / 2,
              s.rx_area_translation.z};
  // The half-size of the area fills the half-angle of the view, with a small margin.
  const double distance = std::max(std::max(dx, dy), 0.1) / 2 / std::tan(kFieldOfView / 2) * 1.02;
  c.eye = {c.centre.x, c.centre.y, c.centre.z + distance};
  c.up = {0, 1, 0};
  return c;
}

ViewMatrices picture_matrices(const PictureCamera& camera, const Snapshot& s, double scene_min_z,
                              double scene_max_z) {
  // The box takes its sides from the receiver area and its heights from the scene, stretched where
  // needed to include the area's own plane.
  const Vector3d lo{s.rx_area_translation.x, s.rx_area_translation.y,
                    std::min(scene_min_z, s.rx_area_translation.z)};
  const Vector3d hi{s.rx_area_translation.x + s.rx_area_dimension[0],
                    s.rx_area_translation.y + s.rx_area_dimension[1],
                    std::max(scene_max_z, s.rx_area_translation.z)};
  Vector3d forward = camera.centre - camera.eye;
  const double length = forward.length();
  // With the eye on the centre there is no direction to normalise, so straight down is taken.
  forward = length > 0 ? forward * (1 / length) : Vector3d{0, 0, -1};
  double nearest = 3.4e38, farthest = 0;
  // The bits of i pick the low or high side on each axis, which visits the eight corners. Their
  // depth is measured along the view direction, as clipping does; a corner behind the eye counts
  // negative.
  for (int i = 0; i < 8; ++i) {
    const Vector3d corner{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    const double d = (corner - camera.eye).dot(forward);
    nearest = std::min(nearest, d);
    farthest = std::max(farthest, d);
  }
  // Margins of 1 % keep the outermost corners from being clipped: depths of 56.29 and 59.29 give
  // planes at about 55.73 and 59.88. The lower bounds keep the near plane positive and in front of
  // the far one, and the far-to-near ratio at 10000 or less, which preserves depth precision.
  farthest = std::max(farthest * 1.01, 0.02);
  nearest = std::max({nearest * 0.99, farthest * 1e-4, 0.01});
  ViewMatrices m;
  m.view = look_at(to_float(camera.eye), to_float(camera.centre), to_float(camera.up));
  m.projection = perspective(static_cast<float>(kFieldOfView), 1.0f, static_cast<float>(nearest),
                             static_cast<float>(farthest));
  m.view_projection = multiply(m.projection, m.view);
  return m;
}

// Without a scene the map is drawn alone on a transparent background. Returns nullopt if the
// target cannot be made, and the renderer's state is restored in that case too.
std::optional<std::vector<uint8_t>> SnapshotPictureTarget::render(const PictureCamera& camera,
                                                                  const SignalGL& map,
                                                                  SceneRenderer* scene) {
  const Snapshot& snapshot = map.snapshot();
  // With no building the height range shrinks to the plane of the receiver area.
  double low_z = snapshot.rx_area_translation.z, high_z = low_z;
  if (scene != nullptr && scene->scene() != nullptr) {
    Vector3d lo, hi;
    scene->scene()->visible_bounds(&lo, &hi);
    low_z = lo.z;
    high_z = hi.z;
  }
  const ViewMatrices matrices = picture_matrices(camera, snapshot, low_z, high_z);
  SavedState saved;
  GLint read_framebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
  ViewMatrices saved_view;
  const BoxGL* saved_selection = nullptr;
  bool saved_opening = false;
  if (scene != nullptr) {
    saved_view = scene->view();
    // Kept as a pointer whose index is read after drawing, so the box must stay alive until then.
    saved_selection = scene->selected();
    saved_opening = scene->opening_selected();
    scene->save_state();
    // The signals view's look, without a fade in progress.
    scene->dim_all();
    scene->select(kNoIndex, false);
    scene->set_view(matrices);
  }
  std::optional<std::vector<uint8_t>> pixels;
  if (target_.make(kSnapshotPictureSize, kSnapshotPictureSize)) {
    const float transparent_black[4] = {0, 0, 0, 0};
    pixels = target_.render(transparent_black, [&](GLuint framebuffer) {
      if (scene != nullptr) scene->draw_scene(framebuffer);
      // As the window draws it: the map over the opaque building, the glass over the map.
      glDisable(GL_DEPTH_TEST);
      // With the depth test off, building parts nearer to the camera do not hide the map.
      map.draw_map(matrices.view_projection, 1.0f);
      if (scene != nullptr) scene->draw_transparent_pass();
    });
  }
  if (scene != nullptr) {
    scene->set_view(saved_view);
    // Selection goes back before restore_state, so the state saved ahead of the temporary
    // selection is applied last.
    scene->select(saved_selection != nullptr ? saved_selection->index : kNoIndex, saved_opening);
    scene->restore_state();
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer));
  return pixels;
}

PictureCamera picture_camera(const Vector3d& eye, const Vector3d& centre) {
  PictureCamera camera;
  camera.eye = eye;
  camera.centre = centre;
  camera.up = {0, 0, 1};
  // Looking straight down: north up.
  const Vector3d d = centre - eye;
  // An up vector parallel to the view direction leaves the camera's roll undefined, so a vertical
  // view needs another one.
  if (std::abs(d.x) < 1e-9 && std::abs(d.y) < 1e-9) camera.up = {0, 1, 0};
  return camera;
}

// `error` must not be null: each failure writes to it.
bool write_headless_snapshot_picture(const std::string& path, Snapshot& snapshot,
                                     const std::vector<double>& filtered,
                                     const HeadlessPictureSources& sources, std::string* error) {
  gpu::HeadlessGL gl;
  if (!gl.create()) {
    *error = "no off-screen OpenGL context for the snapshot picture: " + gl.error() + "\n";
    return false;
  }
  ProgramTable programs;
  load_program_table(sources.shader_folder, programs);
  // These are the programs whose absence stops the picture; a zero handle means one is missing.
  // Others in the table are not checked here.
  const bool ok_programs = programs.resample_h && programs.resample_v && programs.average_h &&
                           programs.average_v && programs.palette && programs.texture_replace_fade;
  SharedArrays arrays;
  make_shared_arrays(arrays);
  bool ok = false;
  if (ok_programs) {
    SignalGLContext context;
    context.programs = &programs;
    context.arrays = &arrays;
    std::optional<std::vector<uint8_t>> pixels;
    // The inner block ends the lives of the map, the target and the textures while the context
    // still exists.
    std::string renderer_error;  // the building's renderer could not make its targets
    {
      TextureCache textures(sources.resources_folder, programs.max_anisotropy,
                            sources.catalogue != nullptr
                                ? TextureCache::files_of(*sources.catalogue)
                                : TextureCache::CatalogueFile());
      std::unique_ptr<SceneRenderer> renderer;
      if (sources.scene != nullptr) {
        textures.load_icons();
        SceneResources resources;
        resources.programs = &programs;
        resources.arrays = &arrays;
        resources.textures = &textures;
        resources.catalogue = sources.catalogue;
        resources.window_width = kSnapshotPictureSize;
        resources.window_height = kSnapshotPictureSize;
        renderer = std::make_unique<SceneRenderer>(sources.scene, resources);
        if (!renderer->error().empty()) {
          // The message is copied before the renderer that holds it is destroyed. Drawing is then
          // skipped, so no picture lacking its building is written.
          renderer_error = renderer->error() + "\n";
          renderer.reset();
        }
      }
      SignalGL map(context, snapshot, filtered, false);
      SnapshotPictureTarget target;
      if (map.valid() && renderer_error.empty()) {
        pixels = target.render(sources.camera, map, renderer.get());
      }
      // The renderer holds a pointer to the texture cache and so has to go first.
      renderer.reset();
      textures.clear();
    }
    // The pixels are touched only if drawing succeeded; a failed write leads to the same message
    // as a failed drawing.
    ok = pixels.has_value() &&
         write_png(path, kSnapshotPictureSize, kSnapshotPictureSize, pixels->data());
    if (!ok) {
      *error = !renderer_error.empty() ? renderer_error
                                       : "cannot draw the snapshot picture (" + path + ")\n";
    }
  } else {
    *error = "cannot load the signal map's shaders from " + sources.shader_folder + "\n";
  }
  // Reached with or without usable programs, and before gl.destroy(), because deleting GL objects
  // needs the context.
  delete_shared_arrays(arrays);
  delete_programs(programs);
  gl.destroy();
  return ok;
}

}  // namespace korvane::render
