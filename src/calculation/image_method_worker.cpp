#include "calculation/image_method_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "calculation/image_method_engine.h"
#include "engine/signal.h"
#include "engine/trace_inputs.h"
#include "gpu/headless_gl.h"
#include "gpu/program.h"
#include "gpu/raytrace.h"
#include "gpu/raytrace_report.h"
#include "gpu/raytrace_share.h"
#include "model/materials.h"
#include "model/scene.h"

namespace korvane {

namespace {

struct ImageMethodJob {
  const Scene* scene = nullptr;
  const MaterialCatalogue* catalogue = nullptr;
  std::shared_ptr<const CalcSettings> settings;  // a prepared run's
  const MediumTable* media = nullptr;
  std::string shader_folder;                 // holds core/; ends with '/'
  std::atomic<uint8_t>* progress = nullptr;  // 0..100
  const std::atomic<bool>* abort = nullptr;  // shared with the multi-wall thread
  // Called once the tracer has run, before the report: the local calculation
  // ends the progress line there. May be empty.
  std::function<void()> before_report;
  FILE* log = stdout;  // the tracer's report
  gpu::HistogramMode histogram = gpu::HistogramMode::kAutomatic;
  // Tracers, each on a thread and in an off-screen context of its own, that
  // share the run (0: one for every core); the field sums are the same to the
  // last bit for any number.
  int threads = 1;

  // Results: the field sums per grid point, their losses and the rays.
  std::vector<double> real, imaginary, loss_db;
  int32_t rays = 0;
  bool completed = false;
  std::string error;
  int32_t interactions = 0;  // reflections + refractions
  double ray_time = 0;       // seconds
  uint32_t surfaces = 0;
  int tracers = 0;  // how many shared the run
};

// The field sums the tracers add to.
gpu::FieldSums field_sums(ImageMethodJob& job) {
  return {job.real.data(), job.imaginary.data(), &job.rays};
}

// The views at this level and everything below each are the shared units:
// the level below the first reflections gives hundreds of units on an office
// floor, while every tracer repeats the few views above it.
constexpr int kSplitLevel = 2;

int depth_of(const CalcSettings& s) {
  return (s.accumulate & (kAccumulateReflection | kAccumulateTransmission))
             ? std::clamp(s.depth, 0, kMaxInteractions)
             : 0;
}

// A context and the core programs on the calling thread.
struct TracerContext {
  gpu::HeadlessGL gl;
  gpu::CoreProgramSet programs;
  std::string error;
  bool no_context = false;

  bool open(const std::string& shader_folder) {
    if (!gl.create()) {
      no_context = true;
      error = "image method: no OpenGL context (" + gl.error() + ")\n";
      return false;
    }
    gpu::load_core_programs(shader_folder, programs);
    if (programs.flat_color_clip == 0 || programs.visibility_clip == 0) {
      error =
          "image method: the core shader set could not be loaded from " + shader_folder + "core/\n";
      return false;
    }
    return true;
  }
  gpu::RaytracePrograms raytrace_programs() const {
    return {programs.flat_color_clip, programs.visibility_clip, programs.histogram,
            programs.surface_bounds};
  }
  ~TracerContext() {
    if (gl.valid()) {
      gpu::delete_programs(programs);
      gl.destroy();
    }
  }
};

void finish_job(ImageMethodJob& job, const gpu::RaytraceCounts& counts) {
  field_loss_db(*job.settings, job.real.data(), job.imaginary.data(), job.loss_db.size(),
                job.loss_db.data());
  if (job.before_report) job.before_report();
  if (job.log != nullptr) {
    gpu::raytrace_report(counts, job.loss_db, job.log);
    std::fflush(job.log);
  }
  job.interactions = counts.reflections + counts.refractions;
  job.ray_time = counts.elapsed;
  job.surfaces = counts.surfaces;
  job.completed = true;
}

void run_single(ImageMethodJob& job) {
  TracerContext context;
  if (!context.open(job.shader_folder)) {
    job.error = context.error;
    return;
  }
  gpu::Raytrace tracer(trace_inputs(*job.scene, *job.catalogue, *job.settings, *job.media),
                       field_sums(job), context.raytrace_programs(), job.progress, job.abort);
  tracer.set_histogram_mode(job.histogram);
  if (!tracer.ok() || !tracer.run()) {
    job.error = "image method: " + tracer.error() + "\n";
    return;
  }
  finish_job(job, tracer.counts());
}

// The tracers of a shared run live in processes of their own: a software
// renderer draws the views of every context of one process through one
// rasteriser, so contexts on threads would wait for each other. Each child
// is a copy of this process made before it has opened any context; it claims
// units through a counter in shared memory and sends its segments back
// through a pipe, and this thread adds them in order.
struct SharedControl {
  std::atomic<int64_t> claims{0};
  std::atomic<bool> abort{false};
};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

enum : uint8_t {
  kSegmentMessage = 1,
  kDoneMessage = 2,
  kErrorMessage = 3,
  kNoContextMessage = 4,
};

// Set once copies of this process have failed to open a context although
// this process has none (the driver's state of a window's own context does
// not survive the copy): every later run keeps its tracer on its own thread.
std::atomic<bool> g_copies_without_context{false};

// The sanitizers' allocators keep locks that a copy of a process with other
// threads can inherit held: their builds keep the tracer on its own thread.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCopiesOfThisProcess = false;
#else
constexpr bool kCopiesOfThisProcess = true;
#endif

struct DoneMessage {
  int64_t units = 0;
  int32_t complete = 0;
  int32_t reflections = 0, refractions = 0;
  uint32_t bins = 0, surfaces = 0;
};

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The child's side of the share: segments go down the pipe.
class PipeShare : public gpu::RaytraceShare {
 public:
  PipeShare(int tracers, int split_level, int fd)
      : gpu::RaytraceShare(tracers, split_level), fd_(fd) {}
  void publish(int64_t segment, std::vector<gpu::FieldContribution> contributions,
               double progress) override {
    const uint8_t type = kSegmentMessage;
    const int64_t count = static_cast<int64_t>(contributions.size());
    ok_ =
        ok_ && write_all(fd_, &type, 1) && write_all(fd_, &segment, sizeof segment) &&
        write_all(fd_, &progress, sizeof progress) && write_all(fd_, &count, sizeof count) &&
        write_all(fd_, contributions.data(), contributions.size() * sizeof(gpu::FieldContribution));
  }
  void tracer_done(int, int64_t units, bool complete) override {
    units_ = units;
    complete_ = complete;
  }
  int64_t units_ = 0;
  bool complete_ = false;
  bool ok_ = true;

 private:
  int fd_;
};

void send_error(int fd, const std::string& text, uint8_t type = kErrorMessage) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  write_all(fd, &type, 1) && write_all(fd, &n, sizeof n) && write_all(fd, text.data(), n);
}

[[noreturn]] void run_child(const ImageMethodJob& job, const TraceInputs& inputs,
                            SharedControl* control, int tracers, int split_level, int tracer,
                            int fd, bool rasteriser_threads) {
  int code = 1;
  // This process's setting only; the user's own stays as it is.
  if (!rasteriser_threads) ::setenv("LP_NUM_THREADS", "0", 0);
  {
    TracerContext context;
    if (!context.open(job.shader_folder)) {
      send_error(fd, context.error, context.no_context ? kNoContextMessage : kErrorMessage);
    } else {
      double real = 0, imaginary = 0;
      int32_t rays = 0;
      gpu::Raytrace tracer_(inputs, gpu::FieldSums{&real, &imaginary, &rays},
                            context.raytrace_programs(), nullptr, &control->abort);
      tracer_.set_histogram_mode(job.histogram);
      PipeShare share(tracers, split_level, fd);
      share.count_claims_in(&control->claims);
      tracer_.set_share(&share, tracer);
      if (!tracer_.ok() || !tracer_.run()) {
        send_error(fd, "image method: " + tracer_.error() + "\n");
      } else if (share.ok_) {
        const gpu::RaytraceCounts c = tracer_.counts();
        const DoneMessage done{share.units_,  share.complete_ ? 1 : 0,
                               c.reflections, c.refractions,
                               c.bins,        c.surfaces};
        const uint8_t type = kDoneMessage;
        if (write_all(fd, &type, 1) && write_all(fd, &done, sizeof done)) code = 0;
      }
    }
  }
  ::close(fd);
  // Nothing of the parent's (atexit handlers, buffered output) runs here.
  ::_exit(code);
}

void run_shared(ImageMethodJob& job, int tracers) {
  const auto t0 = std::chrono::steady_clock::now();
  if (job.progress) job.progress->store(0, std::memory_order_relaxed);
  const int split_level = std::min(kSplitLevel, depth_of(*job.settings));
  gpu::RaytraceShare share(tracers, split_level);
  const TraceInputs inputs = trace_inputs(*job.scene, *job.catalogue, *job.settings, *job.media);
  const RasteriserChoice threads =
      rasteriser_threads_for(tracers, inputs.surfaces.count(), std::getenv("LP_NUM_THREADS"));
  if (job.log != nullptr) std::fprintf(job.log, "Rasteriser threads: %s\n", threads.why.c_str());
  void* mapped = ::mmap(nullptr, sizeof(SharedControl), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    job.tracers = 1;
    run_single(job);
    return;
  }
  auto* control = new (mapped) SharedControl;
  share.count_claims_in(&control->claims);

  std::mutex mutex;
  std::string error;
  std::atomic<bool> no_context{false};
  gpu::RaytraceCounts total;
  std::vector<pid_t> children;
  std::vector<std::thread> readers;
  std::fflush(nullptr);
  for (int t = 0; t < tracers; ++t) {
    int fds[2];
    pid_t pid = -1;
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        run_child(job, inputs, control, tracers, split_level, t, fds[1], threads.keep);
      }
      ::close(fds[1]);
      if (pid < 0) ::close(fds[0]);
    }
    if (pid < 0) {
      share.tracer_done(t, 0, false);
      std::lock_guard<std::mutex> lock(mutex);
      if (error.empty()) error = "image method: no process for a tracer\n";
      continue;
    }
    children.push_back(pid);
    readers.emplace_back([&, t, fd = fds[0]] {
      bool done = false;
      uint8_t type = 0;
      while (read_all(fd, &type, 1)) {
        if (type == kSegmentMessage) {
          int64_t segment = 0, count = 0;
          double progress = 0;
          if (!read_all(fd, &segment, sizeof segment) ||
              !read_all(fd, &progress, sizeof progress) || !read_all(fd, &count, sizeof count) ||
              count < 0) {
            break;
          }
          std::vector<gpu::FieldContribution> c(static_cast<size_t>(count));
          if (!read_all(fd, c.data(), c.size() * sizeof(gpu::FieldContribution))) break;
          share.publish(segment, std::move(c), progress);
        } else if (type == kDoneMessage) {
          DoneMessage m;
          if (!read_all(fd, &m, sizeof m)) break;
          {
            std::lock_guard<std::mutex> lock(mutex);
            total.reflections += m.reflections;
            total.refractions += m.refractions;
            total.bins = m.bins;
            total.surfaces = m.surfaces;
          }
          share.tracer_done(t, m.units, m.complete != 0);
          done = true;
        } else if (type == kErrorMessage || type == kNoContextMessage) {
          if (type == kNoContextMessage) no_context.store(true);
          uint32_t n = 0;
          std::string text;
          if (read_all(fd, &n, sizeof n) && n < 65536) {
            text.resize(n);
            if (!read_all(fd, text.data(), n)) text.clear();
          }
          std::lock_guard<std::mutex> lock(mutex);
          if (error.empty()) error = text.empty() ? "image method: a tracer failed\n" : text;
        } else {
          break;
        }
      }
      ::close(fd);
      if (!done) {
        share.tracer_done(t, 0, false);
        std::lock_guard<std::mutex> lock(mutex);
        if (error.empty()) error = "image method: a tracer process ended before its part\n";
      }
    });
  }
  // The children cannot see this process's abort flag: it is passed on.
  std::atomic<bool> merged{false};
  // A copy that does not stop within a while of an abort (stuck in its
  // driver) is ended, so that an abort always ends the run.
  std::thread abort_watch([&] {
    auto since = std::chrono::steady_clock::time_point::max();
    while (!merged.load()) {
      if (job.abort && job.abort->load()) {
        control->abort.store(true);
        const auto now = std::chrono::steady_clock::now();
        if (since == std::chrono::steady_clock::time_point::max()) since = now;
        if (now - since > std::chrono::seconds(3)) {
          for (pid_t pid : children) ::kill(pid, SIGKILL);
          since = now;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const bool whole = share.merge(field_sums(job), job.progress);
  merged.store(true);
  abort_watch.join();
  for (std::thread& r : readers) r.join();
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  control->~SharedControl();
  ::munmap(mapped, sizeof(SharedControl));
  const bool aborted = job.abort && job.abort->load();
  if (no_context.load() && !aborted) {
    g_copies_without_context.store(true);
    std::fill(job.real.begin(), job.real.end(), 0.0);
    std::fill(job.imaginary.begin(), job.imaginary.end(), 0.0);
    job.rays = 0;
    job.tracers = 1;
    run_single(job);
    return;
  }
  if (!error.empty() && !aborted) {
    job.error = error;
    return;
  }
  if (!whole && !aborted) {
    job.error = "image method: a tracer ended before its part of the run\n";
    return;
  }
  total.rays = job.rays;
  total.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (job.progress) job.progress->store(100, std::memory_order_relaxed);
  finish_job(job, total);
}

// Runs the whole image method: context, programs, tracer, the losses,
// the report. The tracers (image_method_tracers) run in processes of their
// own, copies of this one, while the calling thread adds up their
// contributions; once this process has opened a context of its own (a
// snapshot picture), one tracer runs on the calling thread instead. Sets job.completed, or
// job.error when no context or program could be made or the tracer gave up (an abort included).
void run_image_method(ImageMethodJob& job) {
  const int tracers = image_method_tracers(job.threads, *job.settings);
  // The tracers run in copies of this process, one tracer too: this process
  // then never opens a context itself, and the next run can be shared again.
  // A copy of a process whose driver state is already made would inherit it
  // half working: then one tracer on this thread.
  if (!image_method_in_processes()) {
    job.tracers = 1;
    run_single(job);
  } else {
    job.tracers = tracers;
    run_shared(job, tracers);
  }
}

}  // namespace

bool image_method_in_processes() {
  return kCopiesOfThisProcess && !gpu::HeadlessGL::display_opened_in_process() &&
         !g_copies_without_context.load();
}

RasteriserChoice rasteriser_threads_for(int tracers, uint32_t surfaces, const char* user_setting) {
  if (user_setting != nullptr && *user_setting != '\0') {
    return {true, std::string("as LP_NUM_THREADS=") + user_setting + " says"};
  }
  // Several tracers keep the cores busy: a software rasteriser's threads would only fight
  // them. One tracer over small views (an office floor: a few hundred surfaces, views of some
  // 30,000 pixels) loses more to the threads' hand-offs than they give (the sample at depth 4:
  // 2.5 to 4 times the time, 7 times the processor time); over large views (a 10,000-wall
  // building) they pay (1.3 to 1.4 times faster).
  if (tracers > 1) return {false, "off (" + std::to_string(tracers) + " tracers share the cores)"};
  if (surfaces < kLargeViewSurfaces) return {false, "off (small views)"};
  return {true, "the rasteriser's own (large views)"};
}

int image_method_tracers(int threads, const CalcSettings& settings) {
  // With no view below the base views there is nothing to share.
  if (depth_of(settings) < 1) return 1;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(threads, 1, 256);
}

EngineResult ImageMethodEngine::run(const EngineInputs& in) {
  EngineResult out;
  const CalcSettings& settings = *in.settings;
  if (settings.num <= 0 || static_cast<int64_t>(settings.rx_area_points.size()) != settings.num) {
    out.message = "empty receiver grid\n";
    return out;
  }
  ImageMethodJob job;
  try {
    job.real.assign(static_cast<size_t>(settings.num), 0.0);
    job.imaginary.assign(static_cast<size_t>(settings.num), 0.0);
    job.loss_db.assign(static_cast<size_t>(settings.num), 0.0);
  } catch (const std::bad_alloc&) {
    out.message = "signal malloc error (real)\n";
    return out;
  }
  job.scene = in.scene;
  job.catalogue = in.catalogue;
  job.settings = in.settings;
  job.media = in.media;
  job.shader_folder = setup_.shader_folder;
  job.progress = in.progress;
  job.abort = in.abort;
  job.before_report = in.before_report;
  job.log = in.log;
  job.histogram = setup_.histogram;
  job.threads = setup_.threads;
  run_image_method(job);
  out.status = job.completed                               ? EngineStatus::kCompleted
               : (in.abort != nullptr && in.abort->load()) ? EngineStatus::kAborted
                                                           : EngineStatus::kFailed;
  out.message = job.error;
  out.interactions = job.interactions;
  out.surfaces = job.surfaces;
  out.seconds = job.ray_time;
  out.rays = job.rays;
  out.tracers = job.tracers;
  out.loss_db = std::move(job.loss_db);
  out.real = std::move(job.real);
  out.imaginary = std::move(job.imaginary);
  return out;
}

}  // namespace korvane
