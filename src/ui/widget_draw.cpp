/*
 * Draws pictures and grey fills as one quad placed by the viewport instead of by a matrix. Each
 * public function checks its resources, picks a program and passes draw_quad a lambda that sets
 * the uniforms and texture. Only the viewport is restored: the program, blending, multisampling
 * and the disabled depth test stay as set, so code that draws with depth afterwards must enable it
 * itself.
 */
#include "ui/widget_draw.h"

#include "render/matrix.h"
#include "render/shapes.h"

namespace korvane::ui {
namespace {

// Runs `set_uniforms` and draws the screen quad with `program` into the rectangle.
template <class SetUniforms>
void draw_quad(const WidgetContext& context, GLuint program, int x, int y, int width, int height,
               SetUniforms set_uniforms) {
  if (program == 0 || context.arrays == nullptr) return;
  GLint viewport[4];
  // Read before the change below, so that the caller's viewport can be put back at the end.
  glGetIntegerv(GL_VIEWPORT, viewport);
  glViewport(x, y, width, height);
  glUseProgram(program);
  const render::Matrix4f identity;
  glUniformMatrix4fv(glGetUniformLocation(program, "mvp_matrix"), 1, GL_FALSE, identity.data());
  // Must follow glUseProgram, because glUniform calls act on the program in use.
  set_uniforms();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_MULTISAMPLE);
  render::draw_screen_quad(*context.arrays);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

}  // namespace

void draw_faded_picture(const WidgetContext& context, GLuint texture, int x, int y, int width,
                        int height, float fade) {
  if (context.programs == nullptr || texture == 0) return;
  const GLuint program = context.programs->texture_replace_fade;
  draw_quad(context, program, x, y, width, height, [&] {
    glUniform1f(glGetUniformLocation(program, "fade"), fade);
    // The unit is selected before the bind, which acts on the active unit. No sampler uniform is
    // set here; samplers start out at unit 0.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
  });
}

void draw_tinted_picture(const WidgetContext& context, GLuint texture, int x, int y, int width,
                         int height, float alpha) {
  if (context.programs == nullptr || texture == 0) return;
  const GLuint program = context.programs->texture_color_fade;
  draw_quad(context, program, x, y, width, height, [&] {
    // White leaves the texture's colours to the shader unchanged as a factor, so `alpha` is the
    // only part that varies.
    glUniform4f(glGetUniformLocation(program, "tex_color"), 1.0f, 1.0f, 1.0f, alpha);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
  });
}

void draw_grey_fill(const WidgetContext& context, int x, int y, int width, int height, float grey,
                    float alpha) {
  if (context.programs == nullptr) return;
  const GLuint program = context.programs->flat;
  // Grey 0 at alpha 0.2 leaves 0.8 of the brightness behind it.
  draw_quad(context, program, x, y, width, height,
            [&] { glUniform4f(glGetUniformLocation(program, "color"), grey, grey, grey, alpha); });
}

}  // namespace korvane::ui
