#include "render/snapshot_picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/headless_gl.h"
#include "render/gl_state.h"
#include "render/image.h"
#include "render/targets.h"

namespace korvane::render {

namespace {

constexpr double kFieldOfView = 10.0 * std::numbers::pi / 180.0;

Vector3f to_float(const Vector3d& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace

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
  const Vector3d lo{s.rx_area_translation.x, s.rx_area_translation.y,
                    std::min(scene_min_z, s.rx_area_translation.z)};
  const Vector3d hi{s.rx_area_translation.x + s.rx_area_dimension[0],
                    s.rx_area_translation.y + s.rx_area_dimension[1],
                    std::max(scene_max_z, s.rx_area_translation.z)};
  Vector3d forward = camera.centre - camera.eye;
  const double length = forward.length();
  forward = length > 0 ? forward * (1 / length) : Vector3d{0, 0, -1};
  double nearest = 3.4e38, farthest = 0;
  for (int i = 0; i < 8; ++i) {
    const Vector3d corner{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    const double d = (corner - camera.eye).dot(forward);
    nearest = std::min(nearest, d);
    farthest = std::max(farthest, d);
  }
  farthest = std::max(farthest * 1.01, 0.02);
  nearest = std::max({nearest * 0.99, farthest * 1e-4, 0.01});
  ViewMatrices m;
  m.view = look_at(to_float(camera.eye), to_float(camera.centre), to_float(camera.up));
  m.projection = perspective(static_cast<float>(kFieldOfView), 1.0f, static_cast<float>(nearest),
                             static_cast<float>(farthest));
  m.view_projection = multiply(m.projection, m.view);
  return m;
}

std::optional<std::vector<uint8_t>> SnapshotPictureTarget::render(
    const ViewMatrices& matrices, const SignalGL& map,
    const std::function<void(const ViewMatrices&)>& draw_scene,
    const std::function<void(const ViewMatrices&)>& draw_transparent) {
  SavedState saved;
  GLint read_framebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
  std::optional<std::vector<uint8_t>> pixels;
  if (target_.make(kSnapshotPictureSize, kSnapshotPictureSize)) {
    const float transparent_black[4] = {0, 0, 0, 0};
    pixels = target_.render(transparent_black, [&](GLuint) {
      if (draw_scene) draw_scene(matrices);
      glEnable(GL_DEPTH_TEST);
      map.draw_map(matrices.view_projection, 1.0f);
      if (draw_transparent) draw_transparent(matrices);
    });
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer));
  return pixels;
}

bool write_headless_snapshot_picture(const std::string& path, Snapshot& snapshot,
                                     const std::vector<double>& filtered,
                                     const std::string& shader_folder, std::string* error) {
  HeadlessGL gl;
  if (!gl.create()) {
    *error = "no off-screen OpenGL context for the snapshot picture: " + gl.error() + "\n";
    return false;
  }
  ProgramTable programs;
  programs.max_anisotropy = detect_max_anisotropy();
  // Only the programs the map needs: the map passes and the textured quad.
  auto load = [&](const char* vertex, const char* fragment) {
    return load_program(shader_folder + vertex, shader_folder + fragment,
                        {{kAttributeVertex, "vertex"}, {kAttributeTexCoord, "tex_coord"}});
  };
  programs.resample_h = load("signal/resample_h.vp", "signal/resample.fp");
  programs.resample_v = load("signal/resample_v.vp", "signal/resample.fp");
  programs.average_h = load("signal/average_h.vp", "signal/average.fp");
  programs.average_v = load("signal/average_v.vp", "signal/average.fp");
  programs.contour_h = load("signal/contour_h.vp", "signal/contour.fp");
  programs.contour_v = load("signal/contour_v.vp", "signal/contour.fp");
  programs.palette = load("signal/palette.vp", "signal/palette.fp");
  programs.texture_replace_fade = load("texture_replace_fade.vp", "texture_replace_fade.fp");
  bool ok = programs.resample_h && programs.resample_v && programs.average_h &&
            programs.average_v && programs.palette && programs.texture_replace_fade;
  SharedArrays arrays;
  make_shared_arrays(arrays);
  if (ok) {
    SignalGLContext context;
    context.programs = &programs;
    context.arrays = &arrays;
    std::optional<std::vector<uint8_t>> pixels;
    {
      SignalGL map(context, snapshot, filtered, false);
      SnapshotPictureTarget target;
      if (map.valid()) {
        const ViewMatrices m =
            picture_matrices(top_view_camera(snapshot), snapshot, snapshot.rx_area_translation.z,
                             snapshot.rx_area_translation.z);
        pixels = target.render(m, map, {}, {});
      }
    }
    ok = pixels.has_value() &&
         write_png(path, kSnapshotPictureSize, kSnapshotPictureSize, pixels->data());
    if (!ok) *error = "cannot draw the snapshot picture (" + path + ")\n";
  } else {
    *error = "cannot load the signal map's shaders from " + shader_folder + "\n";
  }
  delete_shared_arrays(arrays);
  delete_programs(programs);
  gl.destroy();
  return ok;
}

}  // namespace korvane::render
