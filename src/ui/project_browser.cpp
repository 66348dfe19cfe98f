/*
 * Sets up the two cell browsers by filling in a BrowserStyle and handing it to CellBrowserGL,
 * which does the work. The classes differ in their labels, button positions, help topics and strip
 * size.
 */
#include "ui/project_browser.h"

#include <utility>

namespace korvane::ui {
namespace {

BrowserStyle project_style() {
  BrowserStyle style;
  style.new_label = "New Project";
  style.delete_y = 124;
  style.delete_topic = 19;
  style.copy_y = 85;
  style.copy_topic = 18;
  style.reorder_y = 46;
  style.reorder_topic = 17;
  style.strip_right = 216;
  style.strip_top = 163;
  return style;
}

// No copy button is placed: copy_y and copy_topic keep their defaults. Delete moves down to 85,
// the row copy has among the projects, and the strip is one 39 pixel row lower, 124 instead of
// 163.
BrowserStyle snapshot_style() {
  BrowserStyle style;
  style.new_label = "New Signal";
  style.delete_y = 85;
  style.delete_topic = 21;
  style.reorder_y = 46;
  style.reorder_topic = 20;
  style.strip_right = 209;
  style.strip_top = 124;
  return style;
}

}  // namespace

ProjectControllerGL::ProjectControllerGL(WidgetContext& context, std::string new_picture,
                                         BrowserCallbacks callbacks)
    : CellBrowserGL(context, project_style(), std::move(new_picture), std::move(callbacks)) {}

SnapshotControllerGL::SnapshotControllerGL(WidgetContext& context, std::string new_picture,
                                           BrowserCallbacks callbacks)
    : CellBrowserGL(context, snapshot_style(), std::move(new_picture), std::move(callbacks)) {}

}  // namespace korvane::ui
