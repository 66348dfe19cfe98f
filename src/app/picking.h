// The off-screen identifier image that object picking reads.
#pragma once

#include <GL/glew.h>

#include <cstdint>

namespace korvane::app {

// Identifier of a picked colour: red + 256 green + 65536 blue. The pixel is
// read as bytes: read back as floats, k / 255 times 255 can truncate to k - 1.
// A cleared pixel (255, 255, 255) gives 0xffffff.
uint32_t identifier_of(const unsigned char rgba[4]);

struct PickingTarget {
  GLuint framebuffer = 0;
  GLuint color = 0;
  GLuint depth = 0;
  int width = 0;
  int height = 0;

  // Makes the target when it is missing, binds it, clears it to (1, 1, 1, 0).
  void begin(int window_width, int window_height);
  // Reads the identifier and the depth under window pixel (x, y from the top),
  // then binds the window again.
  uint32_t read(int x, int y, float* depth = nullptr) const;
  void destroy();
};

}  // namespace korvane::app
