// Small drawing steps the panels share: a picture or a solid colour over a
// window rectangle (x, y: lower-left corner, y from the bottom), alpha blended,
// the viewport restored afterwards. They do nothing without GL resources.
#pragma once

#include <GL/glew.h>

#include "ui/widget_context.h"

namespace korvane::ui {

// A texture stretched over the rectangle with `texture_replace_fade` at `fade`.
void draw_faded_picture(const WidgetContext& context, GLuint texture, int x, int y, int width,
                        int height, float fade);
// A texture stretched over the rectangle with `texture_color_fade`, tinted white at `alpha`.
void draw_tinted_picture(const WidgetContext& context, GLuint texture, int x, int y, int width,
                         int height, float alpha);
// A grey level at `alpha` over the rectangle with `flat`.
void draw_grey_fill(const WidgetContext& context, int x, int y, int width, int height, float grey,
                    float alpha);

}  // namespace korvane::ui
