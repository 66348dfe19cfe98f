/*
 * Cuts a polygon with holes into separate triangles by driving GLU's tessellator.
 * tessellate_polygon feeds in the contours, and GLU answers through callbacks that append each
 * output vertex and its edge flag to the caller's two vectors, which so grow in step. The
 * tessellator is kept per thread, while a TessContext lives for one polygon.
 */
#include "model/tessellate.h"

#include <GL/glu.h>

#include <array>
#include <cstdio>
#include <deque>

namespace korvane {

namespace {

struct TessContext {
  std::vector<Vector3d>* points = nullptr;
  std::vector<int32_t>* edge_flags = nullptr;
  // GLU reports the flag when it changes, so the last value stands for the vertices that follow.
  GLboolean flag = GL_FALSE;
  // GLU keeps raw pointers to the vertices until the polygon ends. A deque does not move its
  // elements on push_back, where a vector could reallocate and leave them dangling.
  std::deque<std::array<GLdouble, 3>> vertices;  // contour and combine vertices
};

void GLAPIENTRY tess_vertex(void* vertex, void* data) {
  auto* ctx = static_cast<TessContext*>(data);
  const auto* v = static_cast<const GLdouble*>(vertex);
  ctx->points->push_back({v[0], v[1], v[2]});
  ctx->edge_flags->push_back(ctx->flag ? 1 : 0);
}

void GLAPIENTRY tess_edge_flag(GLboolean flag, void* data) {
  static_cast<TessContext*>(data)->flag = flag;
}

void GLAPIENTRY tess_combine(GLdouble coords[3], void* /*vertex_data*/[4], GLfloat /*weight*/[4],
                             void** out, void* data) {
  auto* ctx = static_cast<TessContext*>(data);
  ctx->vertices.push_back({coords[0], coords[1], coords[2]});
  *out = ctx->vertices.back().data();
}

void GLAPIENTRY tess_error(GLenum error, void*) {
  std::printf("Tessellation Error: %s\n", reinterpret_cast<const char*>(gluErrorString(error)));
}

// One GLU tessellator for the calling thread, made on first use.
class Tessellator {
 public:
  Tessellator() {
    tess_ = gluNewTess();
    if (tess_ == nullptr) return;
    gluTessCallback(tess_, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(tess_vertex));
    // With an edge flag callback set, GLU gives separate triangles instead of fans or strips, so
    // three successive points are one triangle.
    gluTessCallback(tess_, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(tess_edge_flag));
    gluTessCallback(tess_, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(tess_combine));
    gluTessCallback(tess_, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(tess_error));
    gluTessProperty(tess_, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_POSITIVE);
  }
  ~Tessellator() {
    if (tess_ != nullptr) gluDeleteTess(tess_);
  }
  Tessellator(const Tessellator&) = delete;
  Tessellator& operator=(const Tessellator&) = delete;

  GLUtesselator* get() const { return tess_; }

 private:
  GLUtesselator* tess_ = nullptr;
};

}  // namespace

bool tessellate_polygon(const Vector3d& normal, const std::vector<std::vector<Vector3d>>& contours,
                        std::vector<Vector3d>& points, std::vector<int32_t>& edge_flags) {
  thread_local Tessellator tessellator;
  GLUtesselator* tess = tessellator.get();
  if (tess == nullptr) return false;
  TessContext ctx;
  ctx.points = &points;
  ctx.edge_flags = &edge_flags;
  // With the normal given, winding is counted about it, so a contour's direction decides whether
  // it fills or cuts.
  gluTessNormal(tess, normal.x, normal.y, normal.z);
  gluTessBeginPolygon(tess, &ctx);
  for (const auto& contour : contours) {
    gluTessBeginContour(tess);
    for (const Vector3d& p : contour) {
      ctx.vertices.push_back({p.x, p.y, p.z});
      GLdouble* v = ctx.vertices.back().data();
      gluTessVertex(tess, v, v);
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  return true;
}

}  // namespace korvane
