// A C stream closed when its owner goes away.
#pragma once

#include <cstdio>
#include <memory>

namespace korvane {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace korvane
