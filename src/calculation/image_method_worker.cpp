#include "calculation/image_method_worker.h"

#include "engine/raytrace_scene.h"
#include "platform/headless_gl.h"
#include "render/program.h"

namespace korvane {

void run_image_method(ImageMethodJob& job) {
  HeadlessGL gl;
  if (!gl.create()) {
    job.error = "image method: no OpenGL context (" + gl.error() + ")\n";
    return;
  }
  render::CoreProgramSet programs;
  render::load_core_programs(job.shader_folder, programs);
  if (programs.flat_color_clip == 0 || programs.visibility_clip == 0) {
    job.error = "image method: the core shader set could not be loaded from " + job.shader_folder +
                "core/\n";
    render::delete_programs(programs);
    gl.destroy();
    return;
  }
  {
    Raytrace tracer(trace_inputs(*job.scene, *job.catalogue, *job.signal), field_sums(*job.signal),
                    {programs.flat_color_clip, programs.visibility_clip, programs.histogram,
                     programs.surface_bounds},
                    job.progress, job.abort);
    tracer.set_histogram_mode(job.histogram);
    if (!tracer.ok() || !tracer.run()) {
      job.error = "image method: " + tracer.error() + "\n";
    } else {
      job.signal->compute_ray_loss();
      if (job.before_report) job.before_report();
      raytrace_report(tracer, *job.signal, job.log);
      std::fflush(job.log);
      job.interactions = tracer.reflections() + tracer.refractions();
      job.ray_time = tracer.elapsed();
      job.surfaces = tracer.surface_count();
      job.completed = true;
    }
  }
  render::delete_programs(programs);
  gl.destroy();
}

}  // namespace korvane
