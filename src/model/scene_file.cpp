#include "model/scene_file.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "model/floorplan.h"
#include "model/scene.h"
#include "model/wall.h"
#include "platform/atomic_file.h"

namespace korvane {

bool make_indent(int indent, char out[16]) {
  if (indent < 0 || indent > 10) return false;
  for (int i = 0; i < indent; ++i) out[i] = '\t';
  out[indent] = '\0';
  return true;
}

namespace {

constexpr size_t kBlockSize = 512;
constexpr size_t kTextCapacity = 511;

enum class Ctx {
  kDocument,
  kArchitecture,
  kScene,
  kWall,
  kHole,
  kSurfaces,
  kSurface,
  kEdges,
  kEdge,
  kFloorplan,
  kValue,
};

// Which value a value element carries.
enum class Field {
  kWallMaterial,
  kWallTexture,
  kWallTexHeight,
  kWallColor,
  kWallDimension,
  kWallRotation,
  kWallTranslation,
  kWallSeparatingFloors,
  kWallFloor,
  kHoleMaterial,
  kHoleDimension,
  kHoleRotation,
  kHoleTranslation,
  kSurfacePoint,
  kEdgeValue,
  kPlanVisible,
  kPlanDimension,
  kPlanRotation,
  kPlanTranslation,
};

struct Named {
  const char* name;
  Field field;
};

const Named kWallFields[] = {
    {"material", Field::kWallMaterial},
    {"texture", Field::kWallTexture},
    {"tex_height", Field::kWallTexHeight},
    {"color", Field::kWallColor},
    {"dimension", Field::kWallDimension},
    {"rotation", Field::kWallRotation},
    {"translation", Field::kWallTranslation},
    {"separating_floors", Field::kWallSeparatingFloors},
    {"floor", Field::kWallFloor},
};
const Named kHoleFields[] = {
    {"material", Field::kHoleMaterial},
    {"dimension", Field::kHoleDimension},
    {"rotation", Field::kHoleRotation},
    {"translation", Field::kHoleTranslation},
};
const Named kPlanFields[] = {
    {"visible", Field::kPlanVisible},
    {"dimension", Field::kPlanDimension},
    {"rotation", Field::kPlanRotation},
    {"translation", Field::kPlanTranslation},
};

template <size_t N>
bool find_field(const Named (&table)[N], const char* name, Field* out) {
  for (const Named& n : table) {
    if (std::strcmp(n.name, name) == 0) {
      *out = n.field;
      return true;
    }
  }
  return false;
}

class SceneReader {
 public:
  explicit SceneReader(Scene& scene) : scene_(scene), first_new_(scene.objects.size()) {
    floorplan_before_ = scene.floorplan;
  }
  ~SceneReader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  SceneReader(const SceneReader&) = delete;
  SceneReader& operator=(const SceneReader&) = delete;

  bool start() {
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) return false;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &SceneReader::on_start, &SceneReader::on_end);
    XML_SetCharacterDataHandler(parser_, &SceneReader::on_text);
    stack_.assign(1, Ctx::kDocument);
    text_len_ = 0;
    text_[0] = '\0';
    return true;
  }

  // Passes one block; false once the parser has reported an error.
  bool feed(const char* data, size_t n, bool final) {
    if (XML_Parse(parser_, data, static_cast<int>(n), final ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_ERROR) {
      fail();
      return false;
    }
    return true;
  }

  SceneReadResult result() const { return result_; }

  // Reports an error that happened outside the parser (a failed read).
  void fail_with(const char* text) {
    set_message(text, parser_ != nullptr ? XML_GetCurrentLineNumber(parser_) : 0);
    remove_new_objects();
  }

 private:
  void fail() {
    const XML_Error code = XML_GetErrorCode(parser_);
    const XML_LChar* text = XML_ErrorString(code);
    set_message(text != nullptr ? text : "unknown error", XML_GetCurrentLineNumber(parser_));
    remove_new_objects();
  }

  void set_message(const char* text, unsigned long line) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Architecture %s at line %lu\n", text, line);
    result_.status = SceneReadResult::kMalformed;
    result_.message = buf;
  }

  void remove_new_objects() {
    if (scene_.objects.size() > first_new_) {
      scene_.objects.resize(first_new_);
    }
    scene_.floorplan = floorplan_before_;
  }

  void abort() {
    if (aborted_) return;
    aborted_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  void push_value(Field f) {
    field_ = f;
    stack_.push_back(Ctx::kValue);
  }

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    static_cast<SceneReader*>(data)->start_element(name, atts);
  }
  static void XMLCALL on_end(void* data, const XML_Char* name) {
    static_cast<SceneReader*>(data)->end_element(name);
  }
  static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    static_cast<SceneReader*>(data)->text(s, len);
  }

  void start_element(const char* name, const char** atts) {
    if (aborted_) return;
    text_len_ = 0;
    text_[0] = '\0';
    Field f;
    switch (stack_.back()) {
      case Ctx::kDocument:
        if (std::strcmp(name, "architecture") != 0) return abort();
        stack_.push_back(Ctx::kArchitecture);
        return;
      case Ctx::kArchitecture:
        if (std::strcmp(name, "scene") != 0) return abort();
        stack_.push_back(Ctx::kScene);
        return;
      case Ctx::kScene: {
        int32_t subtype;
        if (std::strcmp(name, "wall") == 0) {
          subtype = kSubtypeWall;
        } else if (std::strcmp(name, "window") == 0) {
          subtype = kSubtypeWindow;
        } else if (std::strcmp(name, "door") == 0) {
          subtype = kSubtypeDoor;
        } else if (std::strcmp(name, "floorplan") == 0) {
          auto plan = std::make_unique<Floorplan>(&scene_);
          plan_ = plan.get();
          scene_.append(std::move(plan));
          stack_.push_back(Ctx::kFloorplan);
          return;
        } else {
          return abort();
        }
        auto wall = std::make_unique<Wall>(&scene_);
        wall->subtype = subtype;
        wall_ = wall.get();
        scene_.append(std::move(wall));
        stack_.push_back(Ctx::kWall);
        return;
      }
      case Ctx::kWall:
        if (find_field(kWallFields, name, &f)) return push_value(f);
        if (std::strcmp(name, "hole") == 0) {
          if (wall_->holes.size() >= kMaxHoles) return abort();
          wall_->holes.push_back(std::make_unique<Hole>(wall_));
          hole_ = wall_->holes.back().get();
          stack_.push_back(Ctx::kHole);
          return;
        }
        if (std::strcmp(name, "surfaces") == 0) {
          stack_.push_back(Ctx::kSurfaces);
          return;
        }
        if (std::strcmp(name, "edges") == 0) {
          stack_.push_back(Ctx::kEdges);
          return;
        }
        return abort();
      case Ctx::kHole:
        if (find_field(kHoleFields, name, &f)) return push_value(f);
        return abort();
      case Ctx::kSurfaces:
        if (std::strcmp(name, "surface") != 0) return abort();
        stack_.push_back(Ctx::kSurface);
        return;
      case Ctx::kSurface:
        if (std::strcmp(name, "point") != 0) return abort();
        if (atts == nullptr || atts[0] == nullptr || std::strcmp(atts[0], "e") != 0) return abort();
        if (std::sscanf(atts[1], "%i", &point_flag_) != 1) return abort();
        return push_value(Field::kSurfacePoint);
      case Ctx::kEdges:
        if (std::strcmp(name, "edge") != 0) return abort();
        edge_parts_ = 0;
        stack_.push_back(Ctx::kEdge);
        return;
      case Ctx::kEdge: {
        const char* expected = edge_parts_ < 2 ? "point" : "side";
        if (edge_parts_ >= 4 || std::strcmp(name, expected) != 0) return abort();
        ++edge_parts_;
        return push_value(Field::kEdgeValue);
      }
      case Ctx::kFloorplan:
        if (find_field(kPlanFields, name, &f)) return push_value(f);
        return abort();
      case Ctx::kValue:
        // Elements that carry values hold no child elements.
        return abort();
    }
  }

  void text(const char* s, int len) {
    if (aborted_ || stack_.back() != Ctx::kValue || len <= 0) return;
    const size_t n = static_cast<size_t>(len);
    if (text_len_ + n > kTextCapacity) return abort();
    std::memcpy(text_ + text_len_, s, n);
    text_len_ += n;
    text_[text_len_] = '\0';
  }

  bool read_value() {
    const char* t = text_;
    double a, b, c;
    int i, j, k;
    switch (field_) {
      case Field::kWallMaterial:
        if (std::sscanf(t, "%i %i", &i, &j) != 2) return false;
        wall_->set_material(static_cast<int32_t>(static_cast<int64_t>(i) * 100 + j));
        return true;
      case Field::kWallTexture:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        wall_->texture = i;
        return true;
      case Field::kWallTexHeight:
        if (std::sscanf(t, "%lf", &a) != 1) return false;
        wall_->tex_height = a;
        return true;
      case Field::kWallColor:
        return std::sscanf(t, "%i %i %i", &i, &j, &k) == 3;
      case Field::kWallDimension:
      case Field::kWallRotation:
      case Field::kWallTranslation:
      case Field::kPlanDimension:
      case Field::kPlanRotation:
      case Field::kPlanTranslation: {
        if (std::sscanf(t, "%lf %lf %lf", &a, &b, &c) != 3) return false;
        Box* box = (field_ == Field::kWallDimension || field_ == Field::kWallRotation ||
                    field_ == Field::kWallTranslation)
                       ? static_cast<Box*>(wall_)
                       : static_cast<Box*>(plan_);
        const Vector3d v{a, b, c};
        // Sizes and positions beyond the model's extent (or infinite) are
        // refused like a value that does not convert; angles must be finite.
        const bool angles = field_ == Field::kWallRotation || field_ == Field::kPlanRotation;
        if (angles ? !(std::isfinite(a) && std::isfinite(b) && std::isfinite(c))
                   : !within_extent(v)) {
          return false;
        }
        if (field_ == Field::kWallDimension || field_ == Field::kPlanDimension) {
          box->dimension = v;
        } else if (field_ == Field::kWallRotation || field_ == Field::kPlanRotation) {
          box->rotation = v;
        } else {
          box->translation = v;
        }
        return true;
      }
      case Field::kWallSeparatingFloors:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        wall_->separating_floors = i;
        return true;
      case Field::kWallFloor:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        wall_->floor = i;
        return true;
      case Field::kHoleMaterial:
        return std::sscanf(t, "%i %i", &i, &j) == 2;
      case Field::kHoleDimension:
        if (std::sscanf(t, "%lf %lf", &a, &b) != 2 || !within_extent({a, b, 0})) return false;
        hole_->dimension[0] = a;
        hole_->dimension[1] = b;
        return true;
      case Field::kHoleRotation:
        if (std::sscanf(t, "%lf", &a) != 1 || !std::isfinite(a)) return false;
        hole_->rotation = a;
        return true;
      case Field::kHoleTranslation:
        if (std::sscanf(t, "%lf %lf", &a, &b) != 2 || !within_extent({a, b, 0})) return false;
        hole_->translation[0] = a;
        hole_->translation[1] = b;
        return true;
      case Field::kSurfacePoint:
        if (std::sscanf(t, "%lf %lf %lf", &a, &b, &c) != 3 || !within_extent({a, b, c})) {
          return false;
        }
        wall_->points.push_back({a, b, c});
        wall_->edge_flags.push_back(point_flag_);
        return true;
      case Field::kEdgeValue:
        return true;  // edges are derived data and not restored
      case Field::kPlanVisible:
        if (std::sscanf(t, "%i", &i) != 1) return false;
        plan_->visible = i != 0;
        return true;
    }
    return false;
  }

  void end_element(const char*) {
    if (aborted_) return;
    const Ctx ctx = stack_.back();
    switch (ctx) {
      case Ctx::kValue:
        if (!read_value()) return abort();
        break;
      case Ctx::kWall:
        wall_->update_transform();
        wall_->update_bounds();
        wall_ = nullptr;
        break;
      case Ctx::kFloorplan:
        plan_->update_transform();
        plan_->update_bounds();
        plan_ = nullptr;
        break;
      case Ctx::kHole:
        hole_->update_transform();
        hole_->update_bounds2();
        hole_ = nullptr;
        break;
      case Ctx::kSurface: {
        const int32_t first = wall_->surface_end.empty() ? 0 : wall_->surface_end.back();
        wall_->surface_first.push_back(first);
        wall_->surface_end.push_back(static_cast<int32_t>(wall_->points.size()));
        break;
      }
      case Ctx::kEdge:
        if (edge_parts_ != 4) return abort();
        break;
      default:
        break;
    }
    stack_.pop_back();
    text_len_ = 0;
    text_[0] = '\0';
  }

  Scene& scene_;
  size_t first_new_;
  Floorplan* floorplan_before_ = nullptr;
  XML_Parser parser_ = nullptr;
  std::vector<Ctx> stack_;
  Field field_ = Field::kEdgeValue;
  Wall* wall_ = nullptr;
  Hole* hole_ = nullptr;
  Floorplan* plan_ = nullptr;
  int point_flag_ = 0;
  int edge_parts_ = 0;
  bool aborted_ = false;
  char text_[kTextCapacity + 1] = {};
  size_t text_len_ = 0;
  SceneReadResult result_;
};

}  // namespace

SceneReadResult read_scene(const std::string& path, Scene& scene) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    SceneReadResult r;
    r.status = SceneReadResult::kNotFound;
    r.message = "Error! Scene file not found: (" + path + ")\n";
    return r;
  }
  SceneReader reader(scene);
  if (!reader.start()) {
    std::fclose(f);
    SceneReadResult r;
    r.status = SceneReadResult::kMalformed;
    r.message = "Architecture out of memory at line 0\n";
    return r;
  }
  char block[kBlockSize];
  for (;;) {
    const size_t n = std::fread(block, 1, kBlockSize, f);
    if (n < kBlockSize && std::ferror(f)) {
      reader.fail_with("read error");
      break;
    }
    const bool final = n < kBlockSize;
    if (!reader.feed(block, n, final) || final) break;
  }
  std::fclose(f);
  return reader.result();
}

SceneReadResult read_scene_memory(const char* data, size_t size, Scene& scene) {
  SceneReader reader(scene);
  if (!reader.start()) {
    SceneReadResult r;
    r.status = SceneReadResult::kMalformed;
    r.message = "Architecture out of memory at line 0\n";
    return r;
  }
  size_t pos = 0;
  for (;;) {
    const size_t n = size - pos < kBlockSize ? size - pos : kBlockSize;
    const bool final = n < kBlockSize;
    if (!reader.feed(data + pos, n, final) || final) break;
    pos += n;
  }
  return reader.result();
}

bool write_scene_stream(FILE* file, const Scene& scene) {
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", file);
  std::fputs("<architecture>\n", file);
  std::fputs("\t<scene>\n", file);
  bool ok = true;
  for (const auto& o : scene.objects) ok = o->write_xml(file, 2) && ok;
  std::fputs("\t</scene>\n", file);
  std::fputs("</architecture>\n", file);
  return ok;
}

bool write_scene(const std::string& path, const Scene& scene, std::string* error) {
  auto failed = [&]() {
    if (error != nullptr) *error = "Error! Scene file cannot be opened: (" + path + ")\n";
    return false;
  };
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (f == nullptr) return failed();
  const bool written = write_scene_stream(f, scene);
  const bool closed = std::fclose(f) == 0;
  const bool ok = written && closed && atomic_write_file(path, std::string_view(text, size));
  std::free(text);
  return ok || failed();
}

}  // namespace korvane
