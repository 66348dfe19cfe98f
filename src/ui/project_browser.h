// The project browser: the browser panel with project cells, the "New
// Project" cell, and the delete, copy and reorder modes.
#pragma once

#include <string>

#include "ui/cell_browser.h"

namespace korvane::ui {

class ProjectControllerGL : public CellBrowserGL {
 public:
  ProjectControllerGL(WidgetContext& context, std::string new_picture, BrowserCallbacks callbacks);
};

// The snapshot browser: snapshot cells with their pictures and descriptions, the "New Signal"
// cell (a new calculation), and the delete and reorder modes.
class SnapshotControllerGL : public CellBrowserGL {
 public:
  SnapshotControllerGL(WidgetContext& context, std::string new_picture, BrowserCallbacks callbacks);
};

}  // namespace korvane::ui
