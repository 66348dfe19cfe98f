// The window's display pass over the sample building at 1280 x 800, off-screen: sky box,
// lit and shadowed scene, outlines, the dimming veil of the editing state, transparent pass,
// the toolbar of the editing state and interface labels; once with the
// shadow map redrawn (as after an edit) and once without (every other frame). Next to it, in
// the same run and context, one plain draw of all the scene's triangles with one flat colour,
// and the display pass split into its parts to show what dominates.
//
// With a signal map: the same display pass with a 263 x 263 map over the building (colour
// texture, contours, legend, information panel), and one move of the probe (the kept frame put
// back and the probe drawn over it), next to the pass without the map in the same run.
//
// The large building (KORVANE_LARGE_BUILDING=<scene.xml>, made by
// scripts/make_large_building.py; `make bench` makes it) is the second case: 10,000 walls on
// four floors seen whole from above one corner. Its turning frame (a frame of a camera drag,
// which leaves the outlines of so large a building out), still frame (the one after the drag,
// outlines rendered again), plain draw and a pick, interleaved, and the memory the renderer
// holds.
//
// KORVANE_BENCH_PICTURE=<path.png> writes one display frame as a picture,
// KORVANE_BENCH_MAP_PICTURE=<path.png> one with the signal map,
// KORVANE_BENCH_LARGE_PICTURE=<path.png> one of the large building.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gpu/headless_gl.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/textures.h"
#include "model/wall.h"
#include "render/frame_cache.h"
#include "render/image.h"
#include "render/plan_renderer.h"
#include "render/program.h"
#include "render/scene_renderer.h"
#include "render/shapes.h"
#include "render/signal_gl.h"
#include "render/skybox.h"
#include "render/text.h"
#include "render/texture.h"
#include "ui/plan_drawing.h"
#include "ui/plan_geometry.h"
#include "ui/toolbar.h"
#include "ui/widget_context.h"

namespace {

using namespace korvane;
using namespace korvane::render;
namespace gpu = korvane::gpu;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// The window's dimming of the scene when nothing is selected.
constexpr float kVeil = 0.1f;

// A building to draw and the camera that looks at it.
struct Case {
  std::string scene;  // the scene file
  Vector3d tx, rx;
  Vector3f eye, center;
};

Case sample_case() {
  return {std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml",
          {5.05, 5.03, 1.2},
          {12, 8, 1.0},
          {-9.0f, -13.0f, 17.0f},
          {12.0f, 8.0f, 2.0f}};
}

// The large building from above its south-west corner, all of it in the picture.
Case large_case() {
  const char* path = std::getenv("KORVANE_LARGE_BUILDING");
  return {path != nullptr ? path : "",
          {20.5, 20.5, 1.2},
          {60, 60, 1.0},
          {-45.0f, -65.0f, 95.0f},
          {63.0f, 63.0f, 0.0f}};
}

// The process's resident memory in MiB (0 where it cannot be read).
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0.0;
}

struct Setup {
  Case where;
  gpu::HeadlessGL gl;
  ProgramTable programs;
  SharedArrays arrays;
  TextureCatalogue catalogue;
  std::unique_ptr<TextureCache> cache;
  AnimationCount animations;
  SceneProject project;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<SceneRenderer> renderer;
  Skybox sky;
  std::vector<std::unique_ptr<TextLabel>> labels;
  ui::WidgetContext widgets;
  std::unique_ptr<ui::Toolbar> toolbar;
  ViewMatrices camera;
  GLuint framebuffer = 0, color = 0, depth = 0;
  // The plain draw: every triangle of the scene in world coordinates.
  GLuint plain_vao = 0, plain_vbo = 0;
  int plain_vertices = 0;
  bool ok = false;
  int frame_ = 0;
  // The signal map, made on first use.
  Snapshot map_snapshot;
  std::unique_ptr<SignalGL> map;
  // The finished frame with the map, kept for the probe's redraws.
  FrameCache kept;
  int probe_step = 0;
  // The pick target of the identifier pass, made on first use.
  PickTarget pick_target;
  // Resident memory before the building was read and after its renderer was made.
  double memory_before = 0.0, memory_after = 0.0;

  explicit Setup(const Case& c) : where(c) {
    if (where.scene.empty()) return;
    if (!gl.create()) {
      std::fprintf(stderr, "no OpenGL context: %s\n", gl.error().c_str());
      return;
    }
    const std::string src = KORVANE_SOURCE_DIR;
    const std::string resources = src + "/resources/";
    make_shared_arrays(arrays);
    load_program_table(src + "/shaders/", programs);
    std::printf("maximum anisotropy %.1f\n", programs.max_anisotropy);
    if (std::getenv("KORVANE_BENCH_NO_ANISOTROPY") != nullptr) programs.max_anisotropy = 0.0f;
    catalogue.load_textures(resources + "defaults/textures.xml");
    cache = std::make_unique<TextureCache>(resources, programs.max_anisotropy,
                                           TextureCache::files_of(catalogue));
    cache->load_icons();
    memory_before = resident_mib();
    project.architecture = where.scene;
    project.settings.tx_position = where.tx;
    project.settings.rx_position = where.rx;
    scene = std::make_unique<Scene>(&project);
    if (!scene->read_status().ok()) {
      std::fprintf(stderr, "%s", scene->read_status().message.c_str());
      return;
    }

    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, kWidth, kHeight);

    SceneResources r;
    r.programs = &programs;
    r.arrays = &arrays;
    r.textures = cache.get();
    r.catalogue = &catalogue;
    r.animations = &animations;
    r.window_width = kWidth;
    r.window_height = kHeight;
    renderer = std::make_unique<SceneRenderer>(scene.get(), r);
    glFinish();
    memory_after = resident_mib();
    camera.view = look_at(where.eye, where.center, {0.0f, 0.0f, 1.0f});
    camera.projection = perspective(0.7854f, float(kWidth) / kHeight, 0.1f, 1000.0f);
    camera.view_projection = multiply(camera.projection, camera.view);
    renderer->set_view(camera);
    sky.make(programs, resources, animations);
    // The captions of a toolbar's worth of buttons and a status line.
    for (const char* text : {"Projects", "Materials", "Signals", "Floor plan", "Add", "1st", "2nd",
                             "3rd", "4th", "3D", "Side", "Top", "Büro 3 – Süd"}) {
      labels.push_back(std::make_unique<TextLabel>(programs, text, 104, 28, 20, kAlignCenter,
                                                   kModeCentredLine, "Arial"));
    }

    // The editing state's toolbar: four buttons on the left, thirteen on the right.
    widgets.window_width = kWidth;
    widgets.window_height = kHeight;
    widgets.programs = &programs;
    widgets.arrays = &arrays;
    widgets.textures = cache.get();
    toolbar = std::make_unique<ui::Toolbar>(widgets);
    int position = 0;
    for (int icon : {208, 212, 209, 223}) {
      toolbar->add_button(0, icon, false, position++, false, [] {});
    }
    position = 0;
    for (int icon : {241, 235, 211, 218, 219, 220, 221, 213, 214, 215, 216, 217, 222}) {
      toolbar->add_button(0, icon, true, position++, false, [] {});
    }
    toolbar->layout();

    std::vector<float> triangles;
    for (const auto& object : scene->objects) {
      if (!object->visible) continue;
      const size_t n = object->triangles_world(nullptr);
      const size_t at = triangles.size();
      triangles.resize(at + n * 3);
      float* cursor = triangles.data() + at;
      object->triangles_world(&cursor);
    }
    plain_vertices = static_cast<int>(triangles.size() / 3);
    glGenVertexArrays(1, &plain_vao);
    glBindVertexArray(plain_vao);
    glGenBuffers(1, &plain_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, plain_vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(triangles.size() * sizeof(float)),
                 triangles.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(gpu::kAttributeVertex);
    glBindVertexArray(0);
    ok = programs.two_lights_phong_shadow != 0 && plain_vertices > 0;
  }

  void clear() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  // One display frame; `turn` moves the camera a little around the building first (a frame of
  // an orbit, which redraws the outlines).
  void display(bool shadow_update, bool turning = false) {
    if (turning) turn();
    // A turning frame is one of a camera drag, as the window draws it.
    renderer->set_camera_moving(turning);
    if (shadow_update) renderer->update_shadow_map();
    clear();
    renderer->draw_scene(
        framebuffer, [this] { sky.draw(camera, 16.0, kVeil); }, kVeil);
    renderer->draw_transparent_pass();
    draw_labels();
  }

  // The plan view's frame of the sample's first floor, as the window draws it: the paper, the
  // grid, the cut walls (made again from the scene every frame), the antennas, then the toolbar
  // and the captions.
  PlanCanvas plan_canvas;
  ui::PlanTransform plan_view;
  void plan() {
    if (!plan_canvas.made()) {
      plan_canvas.make(programs);
      plan_view.width = kWidth;
      plan_view.height = kHeight;
      plan_view.fit({0, 0}, {24, 16});
    }
    clear();
    const std::vector<ui::PlanSection> sections = ui::plan_sections(*scene, 0, 1.2);
    ui::PlanFrame f;
    f.canvas = &plan_canvas;
    f.view = &plan_view;
    f.width = kWidth;
    f.height = kHeight;
    ui::draw_plan_paper(f);
    ui::draw_plan_grid(f);
    ui::draw_plan_sections(f, sections);
    ui::draw_plan_antennas(f, *scene);
    draw_labels();
  }

  void turn() {
    frame_ += 1;
    const float a = 0.01f * static_cast<float>(frame_ % 20);
    const float reach = std::abs(where.eye.z - where.center.z) / 15.0f;
    camera.view =
        look_at({where.eye.x + 5.0f * a * reach, where.eye.y - 5.0f * a * reach, where.eye.z},
                where.center, {0.0f, 0.0f, 1.0f});
    camera.view_projection = multiply(camera.projection, camera.view);
    renderer->set_view(camera);
  }

  void draw_labels() const {
    toolbar->draw();
    int x = 10;
    for (const auto& label : labels) {
      label->draw(x, kHeight - 80, 1.0f, 1.0f, 1.0f, 1.0f);
      x += 96;
    }
  }

  // A 263 x 263 loss grid over the building: free-space loss from the transmitter plus a
  // little per metre, with contours on.
  SignalGL* signal_map() {
    if (map) return map.get();
    Vector3d lo, hi;
    scene->solid_bounds(&lo, &hi);
    CalcSettings settings = project.settings;
    settings.place_rx_area(lo.x, lo.y, hi.x, hi.y);
    constexpr int n = 263;
    map_snapshot.numx = map_snapshot.numy = n;
    map_snapshot.num = n * n;
    map_snapshot.rx_area_dimension[0] = settings.rx_dimension[0];
    map_snapshot.rx_area_dimension[1] = settings.rx_dimension[1];
    map_snapshot.rx_area_translation = settings.rx_translation;
    map_snapshot.min_db = 40;
    map_snapshot.max_db = 120;
    map_snapshot.update_derived();
    std::vector<double> filtered(static_cast<size_t>(n) * n);
    const Vector3d tx = settings.tx_position;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const double x = settings.rx_translation.x + (j + 0.5) / n * settings.rx_dimension[0];
        const double y = settings.rx_translation.y + (i + 0.5) / n * settings.rx_dimension[1];
        const double d = std::max(std::hypot(x - tx.x, y - tx.y), 0.1);
        filtered[static_cast<size_t>(i) * n + j] = 40 + 20 * std::log10(d) + 1.5 * d;
      }
    }
    SignalGLContext context;
    context.programs = &programs;
    context.arrays = &arrays;
    map = std::make_unique<SignalGL>(context, map_snapshot, filtered, true);
    return map.get();
  }

  void display_with_map() {
    SignalGL& m = *signal_map();
    display(false);
    m.draw_map(camera.view_projection);
    m.draw_legend(kWidth, kHeight, 0);
    m.draw_legend_labels(kWidth, kHeight, 0);
    m.draw_info_panel(kWidth, kHeight);
    m.draw_modified_warning(kWidth, kHeight, scene->fingerprint);
  }

  // Keeps the finished frame with the map, as the window does at the first probe move.
  bool keep_map_frame() {
    display_with_map();
    return kept.capture(framebuffer, kWidth, kHeight);
  }

  // One probe move as the window draws it: the reading, the kept frame put back, the probe.
  void probe_move() {
    SignalGL& m = *signal_map();
    // Around the middle of the rx area as the camera sees it.
    const Snapshot& snap = m.snapshot();
    const Vector4f middle = multiply_vector(
        camera.view_projection,
        {static_cast<float>(snap.rx_area_translation.x + snap.rx_area_dimension[0] / 2),
         static_cast<float>(snap.rx_area_translation.y + snap.rx_area_dimension[1] / 2),
         static_cast<float>(snap.rx_area_translation.z), 1.0f});
    const double x = (middle.x / middle.w + 1) / 2 * kWidth;
    const double y = (middle.y / middle.w + 1) / 2 * kHeight;
    probe_step = (probe_step + 7) % 100;
    const ProbeReading r = m.probe(x + probe_step - 50, y + probe_step / 2 - 25,
                                   camera.view_projection, kWidth, kHeight);
    if (!r.valid) std::abort();
    kept.restore(framebuffer, kWidth, kHeight, programs, arrays);
    m.draw_probe(kWidth, kHeight);
  }

  // The first plain wall of the building.
  uint32_t edited_wall() const {
    for (uint32_t i = 0; i < scene->size(); ++i) {
      const Wall* w = scene->wall_at(i);
      if (w != nullptr && w->separating_floors == 0 && !w->transparent) return i;
    }
    return kNoIndex;
  }

  // A click in the middle of the window: the identifier pass and the read-back of one pixel.
  uint32_t pick() {
    if (!pick_target.made()) pick_target.make(kWidth, kHeight);
    return pick_target.pick(kWidth / 2, kHeight / 2, [this] { renderer->draw_pick_ids(); });
  }

  void plain() const {
    clear();
    glUseProgram(programs.flat);
    const FlatLocations l = flat_locations(programs.flat);
    glUniformMatrix4fv(l.mvp_matrix, 1, GL_FALSE, camera.view_projection.data());
    glUniform4f(l.color, 0.7f, 0.7f, 0.7f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(plain_vao);
    glDrawArrays(GL_TRIANGLES, 0, plain_vertices);
    glBindVertexArray(0);
  }

  void write_picture(const char* path, bool with_map) {
    if (with_map) {
      display_with_map();
    } else {
      display(false);
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    write_png(path, kWidth, kHeight, pixels.data());
  }
};

Setup& setup() {
  static Setup s(sample_case());
  s.gl.make_current();
  return s;
}

Setup& large() {
  static Setup s(large_case());
  if (s.gl.valid()) s.gl.make_current();
  return s;
}

// Seconds per frame of the plain draw, measured first, for the ratios.
double plain_seconds = 0.0;
// Seconds per frame of the display pass, for the map's ratio.
double display_seconds = 0.0;
// Seconds per frame of the display pass with the map, for the probe move's ratio.
double map_seconds = 0.0;

template <typename Frame>
void run_frames(benchmark::State& state, Frame&& frame) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no context or no sample building");
    return;
  }
  frame();
  glFinish();
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    glFinish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  const double per_frame = total / static_cast<double>(state.iterations());
  state.counters["ms_per_frame"] = per_frame * 1000.0;
  if (plain_seconds > 0.0) state.counters["x_plain"] = per_frame / plain_seconds;
}

void BM_PlainTriangles(benchmark::State& state) {
  Setup& s = setup();
  run_frames(state, [&s] { s.plain(); });
  if (s.ok) {
    plain_seconds = state.counters["ms_per_frame"] / 1000.0;
    state.counters["triangles"] = s.plain_vertices / 3;
  }
}

void BM_DisplayPass(benchmark::State& state) {
  Setup& s = setup();
  run_frames(state, [&s] { s.display(false); });
  if (s.ok) display_seconds = state.counters["ms_per_frame"] / 1000.0;
}

void BM_DisplayPassWithSignalMap(benchmark::State& state) {
  Setup& s = setup();
  run_frames(state, [&s] { s.display_with_map(); });
  if (s.ok) map_seconds = state.counters["ms_per_frame"] / 1000.0;
  if (s.ok && display_seconds > 0.0) {
    state.counters["x_display"] = state.counters["ms_per_frame"] / 1000.0 / display_seconds;
  }
}

// One probe move as the window draws it: the read-back of one texel, the finished frame with
// the map put back from where it was kept, and the probe's text over it; nothing else redrawn.
// Next to the whole frame with the map (x_map_frame) and without it (x_display).
void BM_ProbeMove(benchmark::State& state) {
  Setup& s = setup();
  if (s.ok && !s.keep_map_frame()) {
    state.SkipWithError("the frame cannot be kept");
    return;
  }
  run_frames(state, [&s] { s.probe_move(); });
  if (s.ok && display_seconds > 0.0) {
    state.counters["x_display"] = state.counters["ms_per_frame"] / 1000.0 / display_seconds;
  }
  if (s.ok && map_seconds > 0.0) {
    state.counters["x_map_frame"] = state.counters["ms_per_frame"] / 1000.0 / map_seconds;
  }
}

// Runs `work`, waits for the GL to finish it, adds its milliseconds to `out` and returns them.
template <class Work>
double time_into(std::vector<double>& out, Work&& work) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  work();
  glFinish();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  out.push_back(ms);
  return ms;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The map's cost on a loaded machine: the display pass without the map, with it, and a probe
// move, interleaved in every iteration so that a changing load weighs on each the same.
// Counters: the median milliseconds of each, the map's ratio to the pass without it (x_map) and
// the probe move's ratio to the whole frame with the map (x_probe).
void BM_MapCostInterleaved(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok || !s.keep_map_frame()) {
    state.SkipWithError("no context, no sample building or no kept frame");
    return;
  }
  std::vector<double> times[3];
  auto timed = [&times](int slot, auto&& work) { return time_into(times[slot], work); };
  for (auto _ : state) {
    double total = timed(0, [&s] { s.display(false); });
    total += timed(1, [&s] { s.display_with_map(); });
    s.keep_map_frame();
    total += timed(2, [&s] { s.probe_move(); });
    state.SetIterationTime(total / 1000.0);
  }
  double median[3];
  for (int i = 0; i < 3; ++i) median[i] = median_of(times[i]);
  state.counters["display"] = median[0];
  state.counters["with_map"] = median[1];
  state.counters["probe_move"] = median[2];
  state.counters["x_map"] = median[1] / median[0];
  state.counters["x_probe"] = median[2] / median[1];
}

// A plan view frame against the 3D display pass, interleaved so that the machine's load weighs
// on both alike. Counters: the median milliseconds of each and the plan's share of the 3D frame
// (x_plan; below 1 the plan frame is the cheaper).
void BM_PlanFrameInterleaved(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no context or no sample building");
    return;
  }
  std::vector<double> times[2];
  for (auto _ : state) {
    double total = time_into(times[0], [&s] { s.display(false); });
    total += time_into(times[1], [&s] { s.plan(); });
    state.SetIterationTime(total / 1000.0);
  }
  const double display = median_of(times[0]), plan = median_of(times[1]);
  state.counters["display"] = display;
  state.counters["plan"] = plan;
  state.counters["x_plan"] = plan / display;
}

void BM_DisplayPassTurning(benchmark::State& state) {
  Setup& s = setup();
  run_frames(state, [&s] { s.display(false, true); });
}

void BM_DisplayPassWithShadowUpdate(benchmark::State& state) {
  Setup& s = setup();
  run_frames(state, [&s] { s.display(true, true); });
}

// The turning frame split into its passes, each closed with glFinish, next to the plain draw,
// the whole turning and still frames and a pick, all interleaved in every iteration so that a
// load that changes during the run weighs on each the same. Counters: the median milliseconds
// of each and its ratio to the plain draw's median ("x_" prefix).
void frame_split(benchmark::State& state, Setup& s) {
  if (!s.ok) {
    state.SkipWithError("no context or no building (KORVANE_LARGE_BUILDING for the large)");
    return;
  }
  const char* names[] = {"plain",       "frame_turning",  "frame_still",  "sky",
                         "opaque",      "outline_image",  "outline_over", "antennas",
                         "transparent", "toolbar_labels", "shadow_map",   "pick",
                         "edit_wall",   "plan_drag_step", "after_drag"};
  constexpr size_t kCount = sizeof names / sizeof names[0];
  std::vector<std::vector<double>> times(kCount);
  auto timed = [&times](size_t slot, auto&& work) { return time_into(times[slot], work); };
  s.display(false, true);
  glFinish();
  int round = 0;
  for (auto _ : state) {
    double total = 0.0;
    total += timed(0, [&s] { s.plain(); });
    total += timed(1, [&s] { s.display(false, true); });
    total += timed(2, [&s] { s.display(false, false); });
    s.turn();
    s.clear();
    total += timed(4, [&s] { s.renderer->draw_opaque(s.framebuffer, kVeil); });
    total += timed(3, [&s] { s.sky.draw(s.camera, 16.0, kVeil); });
    total += timed(5, [&s] { s.renderer->update_outlines(); });
    total += timed(6, [&s] { s.renderer->draw_outlines(s.framebuffer); });
    total += timed(7, [&s] { s.renderer->draw_antennas(s.framebuffer, kVeil); });
    total += timed(8, [&s] { s.renderer->draw_transparent_pass(); });
    total += timed(9, [&s] { s.draw_labels(); });
    if (state.iterations() % 4 == 0) total += timed(10, [&s] { s.renderer->update_shadow_map(); });
    total += timed(11, [&s] { s.pick(); });
    // An edit of one wall (its buffers and the batch) with the frame that shows it; one step
    // of a drag in the plan view, which the window takes as an edit of the whole scene (every
    // renderer made again, the shadow map left for later); the 3D frame after the drag.
    if (++round % 4 == 1) {
      total += timed(12, [&s] {
        s.renderer->select(s.edited_wall(), false);
        s.renderer->rebuild_selected();
        s.display(false);
      });
      total += timed(13, [&s] { s.renderer->rebuild_renderers(); });
      total += timed(14, [&s] { s.display(false); });
    }
    state.SetIterationTime(total / 1000.0);
  }
  const double plain = median_of(times[0]);
  for (size_t i = 0; i < kCount; ++i) {
    const double m = median_of(times[i]);
    state.counters[std::string(names[i])] = m;
    if (i > 0 && plain > 0.0) state.counters["x_" + std::string(names[i])] = m / plain;
  }
  state.counters["triangles"] = s.plain_vertices / 3;
  state.counters["objects"] = static_cast<double>(s.scene->size());
  // What reading the building and making its renderer added to the process, in MiB.
  state.counters["resident_mib"] = s.memory_after - s.memory_before;
  // The GL memory of the vertex buffers (each object's own and the batch of walls) in MiB.
  state.counters["buffers_mib"] = static_cast<double>(s.renderer->buffer_bytes()) / 1048576.0;
  state.counters["batched_walls"] = static_cast<double>(s.renderer->batched_walls());
}

void BM_FrameSplitInterleaved(benchmark::State& state) {
  frame_split(state, setup());
}

// The same for the large building.
void BM_LargeFrameSplitInterleaved(benchmark::State& state) {
  frame_split(state, large());
}

BENCHMARK(BM_PlainTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DisplayPass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DisplayPassWithSignalMap)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_ProbeMove)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MapCostInterleaved)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(8.0);
BENCHMARK(BM_PlanFrameInterleaved)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(6.0);
BENCHMARK(BM_DisplayPassTurning)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DisplayPassWithShadowUpdate)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_FrameSplitInterleaved)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(8.0);
BENCHMARK(BM_LargeFrameSplitInterleaved)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(8.0);

// Writes the picture before the measurements when asked to.
[[maybe_unused]] const bool picture_written = [] {
  if (const char* path = std::getenv("KORVANE_BENCH_PICTURE")) {
    if (setup().ok) setup().write_picture(path, false);
  }
  if (const char* path = std::getenv("KORVANE_BENCH_MAP_PICTURE")) {
    if (setup().ok) setup().write_picture(path, true);
  }
  if (const char* path = std::getenv("KORVANE_BENCH_LARGE_PICTURE")) {
    if (large().ok) large().write_picture(path, false);
  }
  return true;
}();

}  // namespace
