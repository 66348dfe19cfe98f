// A finished window frame kept off screen, so that a frame in which only a small overlay changed
// (the signal map's probe) is the kept picture put back with that overlay drawn over it.
#pragma once

#include <GL/glew.h>

#include "gpu/targets.h"
#include "render/program.h"
#include "render/shapes.h"

namespace korvane::render {

class FrameCache {
 public:
  FrameCache() = default;
  ~FrameCache();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // Copies the colour of framebuffer `source` (0: the window's back buffer), width x height from
  // its lower left corner; a multisampled source is resolved on the way. False, with nothing
  // kept, when the copy fails (the GL error is cleared).
  bool capture(GLuint source, int width, int height);
  // Draws the kept frame over the whole of framebuffer `target`, multisampled or not, with a
  // full-window quad (blitting into a multisampled window is not allowed everywhere). False when
  // nothing of that size is kept. The caller's GL state is kept, `target` stays bound for drawing.
  bool restore(GLuint target, int width, int height, const ProgramTable& programs,
               const SharedArrays& arrays) const;
  bool valid(int width, int height) const {
    return valid_ && width == target_.width() && height == target_.height();
  }
  void invalidate() { valid_ = false; }
  // Frees the GL objects (with the context current).
  void destroy();

 private:
  gpu::RenderTarget target_;  // the kept colour, in a texture
  bool valid_ = false;
};

}  // namespace korvane::render
