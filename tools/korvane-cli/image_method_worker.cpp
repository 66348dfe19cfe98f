/*
 * Carries one image-method job from an off-screen OpenGL context through shader loading and ray
 * tracing to the printed report. The ImageMethodJob brings the inputs in and takes the results
 * out; the loss itself is written into its live signal. Context, programs and tracer are built in
 * that order and released in reverse, since each needs the one before it. A job that fails keeps
 * completed false and has its reason in error.
 */
#include "image_method_worker.h"

#include <sys/stat.h>

#include <cstdio>

#include "engine/raytrace_scene.h"
#include "platform/folders.h"
#include "platform/headless_gl.h"
#include "render/program.h"

namespace korvane::cli {

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The first form is relative, so it holds only while the working directory stays the same.
// Otherwise the executable's name is cut off after the last slash: "/opt/bin/tool" gives
// "/opt/bin/shaders/".
std::string shader_folder() {
  if (is_directory("shaders")) return "shaders/";
  const std::string exe = executable_path();
  const size_t slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + "shaders/";
}

void run_image_method(ImageMethodJob& job) {
  platform::HeadlessGL gl;
  if (!gl.create()) {
    job.error = "image method: no OpenGL context (" + gl.error() + ")\n";
    return;
  }
  render::CoreProgramSet programs;
  render::load_core_programs(shader_folder(), programs);
  // Only these two programs are required here; the histogram program is passed to the tracer
  // without a test.
  if (programs.flat_color_clip == 0 || programs.visibility_clip == 0) {
    job.error = "image method: the core shader set could not be loaded\n";
    render::delete_programs(programs);
    return;
  }
  {
    // The braces around the tracer end its life before the programs and the context are released
    // below, so its destructor still runs with both in place.
    Raytrace tracer(raytrace_inputs(*job.scene, *job.catalogue, *job.signal),
                    field_sums(*job.signal),
                    {programs.flat_color_clip, programs.visibility_clip, programs.histogram},
                    job.progress, job.abort);
    tracer.set_histogram_mode(job.histogram);
    if (!tracer.ok() || !tracer.run()) {
      job.error = "image method: " + tracer.error() + "\n";
    } else {
      job.signal->compute_ray_loss();
      if (job.engines_ended) {
        // Ends the progress line of the two engines.
        if (job.engines_ended->fetch_add(1) == 1) {
          std::printf("\r%u%% completed...      \n", 100u);
        } else {
          std::printf("\n");
        }
      }
      raytrace_report(tracer, *job.signal, stdout);
      std::fflush(stdout);
      // The figures are copied into the job here because the tracer is gone after this block.
      job.interactions = tracer.reflections() + tracer.refractions();
      job.ray_time = tracer.elapsed();
      job.surfaces = tracer.surface_count();
      job.completed = true;
    }
  }
  render::delete_programs(programs);
  gl.destroy();
}

}  // namespace korvane::cli
