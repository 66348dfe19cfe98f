// Image-method ray tracer: the transmitter and its images render the scene's
// wall surfaces in ID colours off-screen; GPU passes tell which grid points
// each image sees through its opening and which surfaces it sees; the CPU
// evaluates the paths of the seen points with full polarisation.
//
// Needs a current OpenGL 3.3 context on the calling thread (the worker's own
// off-screen context) for its whole life, and the three core programs loaded
// in it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/image_method_view.h"
#include "engine/path_field.h"
#include "engine/surfaces.h"
#include "engine/trace_inputs.h"
#include "model/settings.h"

namespace korvane::gpu {

class RaytraceShare;
struct FieldContribution;

// Programs of the core shader set that the passes use (GL names).
struct RaytracePrograms {
  unsigned flat_color_clip = 0;
  unsigned visibility_clip = 0;
  unsigned histogram = 0;
  unsigned surface_bounds = 0;  // optional
};

// Where the per-surface pixel counts are computed: the histogram pass on the
// GPU, or a single read-back of the ID image counted on the CPU (much faster
// on a software renderer). Automatic picks the CPU for software renderers.
enum class HistogramMode { kAutomatic, kGpu, kCpu };

// What the tracer writes: the complex field sums per grid point and the ray count.
struct FieldSums {
  double* real = nullptr;
  double* imaginary = nullptr;
  int32_t* rays = nullptr;
};

// Work the tracer may leave out without changing the field sums. With both
// off every view draws and reads the whole image and the whole grid.
struct RaytraceShortcuts {
  // Each view's passes are confined to the pixels its surface window can
  // cover (scissor, culling frustum, grid points that can fall inside).
  bool windows = true;
  // A view, with everything below it, is left out when a bound shows that
  // the power limit drops every path through it.
  bool prune = true;
  // With windows on: views at the last level draw depth only and run no pass
  // at all when their window holds no grid point, the visibility pass reads
  // the stencil itself instead of a pass that buries the points outside the
  // region, and each view's window shrinks to the pixels its surface
  // actually passes the tests of the view above at.
  bool lean = true;
};

// Time spent per pass (with profiling on) and views per recursion level.
struct RaytraceStats {
  enum Pass { kMark, kRender, kBlock, kVisibility, kHistogram, kUnmark, kContributions, kPasses };
  std::array<double, kPasses> seconds{};
  std::array<int64_t, kMaxInteractions + 1> views_per_level{};
  int64_t views_pruned = 0;  // views left out by the power limit (not counted above)
  // Over the views below the base views: the pixels their passes may touch
  // (scissor rectangles) and the triangles of their scene passes.
  int64_t window_pixels = 0;
  int64_t scene_triangles = 0;
  // Views of the last level whose window holds no grid point: no pass runs.
  int64_t views_unseen = 0;
  // With plain sampling on: the passes of the sampled views and one plain
  // pass of each of them (the same view drawn whole into a second target).
  int64_t sampled_views = 0;
  double sampled_view_seconds = 0;
  double sampled_plain_seconds = 0;
  int64_t views() const;
};

// What a run's report prints besides the signal's figures.
struct RaytraceCounts {
  int64_t rays = 0;
  int32_t reflections = 0, refractions = 0;
  double elapsed = 0;  // seconds
  uint32_t bins = 0, surfaces = 0;
  // "%li rays, %i reflections and %i refractions in %g s\n" and
  // "Number of surfaces: %u (%u actual)\n".
  void print(FILE* out) const;
};

class Raytrace {
 public:
  Raytrace(TraceInputs inputs, FieldSums out, const RaytracePrograms& programs,
           std::atomic<uint8_t>* progress, const std::atomic<bool>* abort);
  ~Raytrace();
  Raytrace(const Raytrace&) = delete;
  Raytrace& operator=(const Raytrace&) = delete;

  // False when a GPU object could not be made; error() says which.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void set_histogram_mode(HistogramMode mode) { histogram_mode_ = mode; }
  bool histogram_on_cpu() const;
  // With profiling on, every pass is finished before the next starts and
  // timed into stats().
  void set_profiling(bool on) { profiling_ = on; }
  // With profiling on, every `stride`-th traced view is followed by a timed
  // plain pass of the same view (0: never).
  void set_plain_sampling(int stride) { plain_stride_ = stride; }
  void set_shortcuts(const RaytraceShortcuts& s) { shortcuts_ = s; }
  // Takes part as tracer `tracer` (0 to share->tracers() - 1) in a run shared
  // with other tracers (engine/raytrace_share.h): run() then hands its
  // contributions to the share instead of adding them, and the counts cover
  // the views this tracer traced for the run. The share must outlive run().
  void set_share(RaytraceShare* share, int tracer);
  const RaytraceStats& stats() const { return stats_; }

  // The whole computation into the field sums. Returns false when the GPU
  // objects are not usable.
  bool run();

  // "%li rays, %i reflections and %i refractions in %g s\n" and
  // "Number of surfaces: %u (%u actual)\n".
  void report_counts(FILE* out) const { counts().print(out); }
  RaytraceCounts counts() const;

  int32_t reflections() const { return reflections_; }
  int32_t refractions() const { return refractions_; }
  double elapsed() const { return elapsed_; }
  uint32_t surface_count() const { return inputs_.surfaces.count(); }
  uint32_t bins() const { return bins_; }

  // One plain pass over the whole scene from a view (cleared buffers, no
  // stencil restriction) into a target of its own, finished; for comparisons
  // of cost. The tracer's own images stay as they are.
  void render_plain(const ImageView& view);
  // The counts of the surfaces seen in the current colour image (bins bytes).
  const std::vector<uint8_t>& histogram() { return histogram(PixelRect::full(resolution_)); }
  // Which grid points the view sees through the current stencil region (num
  // bytes, one per grid point).
  const std::vector<uint8_t>& visibility(const ImageView& view);
  // The stencil passes.
  // With `colour` off only the depth is drawn (the identifiers are not needed).
  void render_surfaces(const ImageView& view, int level, bool colour = true);
  void mark_surface(const ImageView& view, int level, uint32_t surface);
  void block_outside(int level);
  void unmark(int level);
  // Clears stencil to 0, colour to (1, 1, 1, 0) and depth.
  void clear_all();
  // The base views of this calculation.
  ImageView base_view(int b) const;

 private:
  struct Bookkeeping;

  bool create_gpu_objects();
  void destroy_gpu_objects();
  void draw_walls(const ImageView& view, bool all_walls, uint32_t only_surface);
  // Counts over the pixels of `rect` only; the rest of the image is not read.
  const std::vector<uint8_t>& histogram(const PixelRect& rect);
  // Visibility of the grid points of `box` (box_ afterwards), packed row by
  // row into visibility_data_; with `window` set, points whose depth texel
  // lies outside it count as hidden.
  // With `stencil_level` above 0, points whose stencil texel is below it count
  // as hidden too.
  void visibility(const ImageView& view, const GridBox& box, const PixelRect* window,
                  int stencil_level = 0);
  void scissor_to(const PixelRect& r);
  // Keeps the depth of the view at `level` inside `rect` for the marks of the
  // views below it; marks `surface` against the depth kept one level up.
  void save_depth(int level, const PixelRect& rect);
  void mark_on_saved_depth(const ImageView& view, int level, uint32_t surface,
                           const PixelRect& rect);
  void raise_where_nearest(const ImageView& view, uint32_t surface);
  void make_bounds();
  struct PathBound {
    double attenuation = 1;  // largest attenuation factor
    double distance = 0;     // shortest distance travelled
    bool reflections_only = true;
    bool dielectric_reflection = false;
  };
  PathBound bound_after(uint32_t surface, bool transmission, uint32_t exit, int level) const;
  bool prunable(uint32_t surface, bool transmission, uint32_t exit, int level) const;
  void set_bounds(uint32_t surface, bool transmission, uint32_t exit, int level);
  // The pixel rectangle of every surface where it passes the depth and
  // stencil tests of the view at `level` in place (inside `rect`) into
  // surface_rects_[level]; the results are read at the next read-back.
  void bound_surfaces(const ImageView& view, int level, const PixelRect& rect);
  void read_surface_bounds(int level);
  void draw_quad();
  void add_los();
  void add_images();
  // Adds field(r, e) at every grid point this view sees; field returns false to skip the point.
  template <class Field>
  void add_seen(Field field);
  void set_progress(double fraction);
  // Runs `trace` for a view at `level` (whose progress share starts at
  // `start`) unless it is a unit of a shared run that another tracer traces.
  template <class Trace>
  void trace_or_leave(int level, double start, double step, Trace trace);
  // Ends this tracer's part in a shared run.
  void finish_share(bool complete);
  bool aborted() const { return abort_ && abort_->load(std::memory_order_relaxed); }
  void explore(const ImageView& view, int level, int max_level, double start, double step);
  void reflect(const ImageView& view, const Vector3d& real_source, uint32_t surface, int level,
               int max_level, double start, double step);
  void transmit(const ImageView& view, const Vector3d& real_source, uint32_t entry, uint32_t exit,
                int level, int max_level, double start, double step);
  // Traces the view `next` seen through `surface` of `view`, whose interaction record
  // (source image `image`) is on top of the stack: renders it, adds its contributions,
  // descends one level when `level` is below `max_level` and the run goes on, and pops
  // the record.
  void trace_view(const ImageView& view, const ImageView& next, uint32_t surface,
                  const Vector3d& image, int level, int max_level, double start, double step);
  // Returns the seconds of this view's histogram pass (with profiling on).
  double descend(const ImageView& view, int level, int max_level, double start, double step);
  void begin_pass();
  double end_pass(RaytraceStats::Pass pass);
  int32_t medium_of(uint32_t surface) const;
  double shift_factor(int32_t medium) const;

  TraceInputs inputs_;
  FieldSums out_;
  RaytracePrograms programs_;
  std::atomic<uint8_t>* progress_;
  const std::atomic<bool>* abort_;
  std::string error_;
  HistogramMode histogram_mode_ = HistogramMode::kAutomatic;
  bool software_renderer_ = false;
  bool copy_image_ = false;  // raw texel copies between textures
  // The visibility pass reads the stencil itself (a stencil view of the
  // depth texture), so no pass has to bury the points outside the region.
  bool stencil_lookup_ = false;
  bool profiling_ = false;
  int plain_stride_ = 0;
  int64_t traced_views_ = 0;
  RaytraceShortcuts shortcuts_;
  RaytraceStats stats_;
  // A shared run: the units seen so far, the one claimed next, whether the
  // contributions found now are this tracer's to hand over, those not yet
  // handed over, and the counts of the units this tracer traced.
  RaytraceShare* share_ = nullptr;
  int tracer_ = 0;
  int64_t units_seen_ = 0, claim_ = 0;
  bool recording_ = false;
  std::vector<FieldContribution> pending_;
  int32_t unit_reflections_ = 0, unit_refractions_ = 0;
  RaytraceStats unit_stats_;
  double pass_start_ = 0;

  int resolution_ = 0;
  int32_t numx_ = 0, numy_ = 0, num_ = 0;
  uint32_t bins_ = 1;
  Vector3d view_min_, view_max_;
  Vector3d eye_;
  PathContext path_;
  InteractionStack stack_;
  int32_t reflections_ = 0, refractions_ = 0;
  double elapsed_ = 0;
  std::vector<uint8_t> visibility_data_;
  std::vector<uint8_t> vis_surfaces_data_;
  std::vector<uint8_t> rgba_;
  std::vector<int32_t> draw_first_;
  std::vector<int32_t> draw_count_;
  Vector3d current_real_image_;
  // Per recursion level: the pixels the level's stencil region can cover,
  // and the power-limit bounds of the paths through it (largest attenuation
  // factor, shortest distance travelled, whether only reflections so far).
  std::array<PixelRect, kMaxInteractions + 1> rects_{};
  std::array<double, kMaxInteractions + 1> attenuation_bound_{};
  std::array<double, kMaxInteractions + 1> distance_bound_{};
  std::array<bool, kMaxInteractions + 1> reflections_only_{};
  std::array<bool, kMaxInteractions + 1> dielectric_reflection_{};
  GridBox box_;
  // Largest amplitude factor of a reflection on, and of a passage through,
  // each medium (table index).
  std::vector<double> reflection_bound_, transmission_bound_;

  // GL names.
  unsigned fbo_ = 0, color_tex_ = 0, depth_stencil_tex_ = 0;
  unsigned plain_fbo_ = 0, plain_color_ = 0, plain_depth_ = 0;
  unsigned draw_fbo_ = 0;  // the target render_surfaces and clear_all draw into
  struct SavedDepth {
    unsigned fbo = 0, texture = 0;
  };
  std::vector<SavedDepth> saved_depth_;  // per level
  unsigned vis_fbo_ = 0, vis_tex_ = 0;
  unsigned hist_fbo_ = 0, hist_tex_ = 0;
  unsigned depth_sampler_ = 0;
  unsigned stencil_view_ = 0, stencil_sampler_ = 0;
  unsigned bounds_tex_ = 0;  // bins x 4, r32ui; 0 without the surface-bounds pass
  std::vector<uint32_t> bounds_fill_, bounds_data_;
  // Per level: each surface's rectangle from the level's surface-bounds pass.
  std::array<std::vector<PixelRect>, kMaxInteractions + 1> surface_rects_;
  unsigned surface_vao_ = 0, surface_vbo_ = 0;
  unsigned quad_vao_ = 0, quad_vbo_ = 0;
  unsigned points_vao_ = 0, points_vbo_ = 0;
  // Uniform locations.
  int u_mvp_ = -1, u_mv_ = -1, u_clip_ = -1, u_discarded_ = -1;
  int u_dimension_ = -1, u_rx_transform_ = -1, u_scene_mvp_ = -1, u_scene_mv_ = -1,
      u_scene_clip_ = -1, u_depth_map_ = -1, u_windowed_ = -1, u_window_ = -1, u_stencil_map_ = -1,
      u_stencil_level_ = -1;
  int u_bounds_mvp_ = -1, u_bounds_mv_ = -1, u_bounds_clip_ = -1;
  int u_bins_ = -1, u_color_map_ = -1;
};

}  // namespace korvane::gpu
