/*
 * Keeps an off-screen framebuffer of the window's size whose colours encode object identifiers.
 * Identifiers are drawn after begin and before read, since read takes the pixel from the bound
 * framebuffer and then restores the window's framebuffer, viewport and multisampling.
 */
#include "app/picking.h"

#include <cstdio>

namespace korvane::app {

uint32_t identifier_of(const unsigned char rgba[4]) {
  // Bytes {44, 1, 0, 255} give 44 + 256 = 300; alpha plays no part.
  return rgba[0] + 256u * rgba[1] + 65536u * rgba[2];
}

void PickingTarget::begin(int window_width, int window_height) {
  // Destroying zeroes the names, so the next test makes a target of the new size.
  if (framebuffer != 0 && (width != window_width || height != window_height)) destroy();
  if (framebuffer == 0) {
    width = window_width;
    height = window_height;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      std::printf("failed to make complete framebuffer object %x\n", status);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  // Averaged samples at an edge would decode as the identifier of some other object.
  glDisable(GL_MULTISAMPLE);
  glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

uint32_t PickingTarget::read(int x, int y, float* depth_out) const {
  unsigned char rgba[4] = {255, 255, 255, 0};
  // OpenGL counts rows from the bottom: at height 600, y 0 is row 599. A position outside the
  // image reads nothing, returns 0xffffff and leaves depth_out untouched.
  const int row = height - y - 1;
  if (x >= 0 && x < width && row >= 0 && row < height) {
    glReadPixels(x, row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (depth_out != nullptr) glReadPixels(x, row, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, depth_out);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, width, height);
  glEnable(GL_MULTISAMPLE);
  return identifier_of(rgba);
}

void PickingTarget::destroy() {
  if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
  if (color != 0) glDeleteRenderbuffers(1, &color);
  if (depth != 0) glDeleteRenderbuffers(1, &depth);
  framebuffer = color = depth = 0;
  width = height = 0;
}

}  // namespace korvane::app
