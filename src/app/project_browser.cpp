/*
 * Keeps the project panel and the project history in step: a cell's index is also its index in the
 * history, and refresh rebuilds the cells from that list. The panel's callbacks act on the store
 * by index. Those that switch, create, copy, delete or close go through Shell's defer, because
 * they rebuild or destroy the panel that is calling them. Opening registers the panel in the
 * shell's panel slot, and closing has to undo that before the panel is freed.
 */
#include "app/project_browser.h"

#include <cstdio>

#include "app/editing.h"
#include "app/shell.h"
#include "app/x11.h"
#include "persistence/projects.h"
#include "persistence/session.h"
#include "ui/project_browser.h"

namespace korvane::app {
namespace {

// The picture's path is a plain joining of strings, so user_folder has to end with its own
// separator.
ui::CellItem cell_of(const Shell& s, const Project& project) {
  return {project.description, s.fixed.user_folder + project.thumbnail_file()};
}

void refresh(Shell& s) {
  if (!s.project_browser) return;
  std::vector<ui::CellItem> items;
  for (const auto& project : s.fixed.config.history) items.push_back(cell_of(s, *project));
  // With no project open, -1 is passed whatever history_ind still holds, so an old index never
  // marks a cell.
  s.project_browser->set_items(items, s.open.is_open() ? s.fixed.config.settings.history_ind : -1);
  s.request_redraw();
}

// The panel's cell for a project the store just added at `index`.
void inserted(Shell& s, int32_t index) {
  const Project* project = s.fixed.config.project(index);
  if (s.project_browser && project != nullptr)
    s.project_browser->insert_item(index, cell_of(s, *project));
}

void trace(const Shell& s, const char* what, int item) {
  if (s.fixed.trace) std::printf("trace: projects %s %d\n", what, item);
}

// Saves the open project and opens history entry `index` (or none).
void switch_to(Shell& s, int32_t index) {
  // Saving has to come first, since after the next call the open project is another one.
  s.save_state();
  s.open_project_at(index);
  refresh(s);
}

void delete_item(Shell& s, int item) {
  // Decided before anything changes, because closing and deleting can alter both the open state
  // and the index.
  const bool was_open = s.open.is_open() && s.fixed.config.settings.history_ind == item;
  if (was_open) {
    s.save_state();
    close_project(s.open);
  }
  // Cleared first so that the warnings printed below belong to this deletion alone.
  s.fixed.store.warnings.clear();
  if (delete_project(s.fixed.store, item)) {
    if (s.project_browser) s.project_browser->remove_item(item);
    for (const std::string& w : s.fixed.store.warnings) std::fputs(w.c_str(), stdout);
    s.fixed.store.warnings.clear();
  } else {
    std::fputs(s.fixed.store.last_error.c_str(), stdout);
  }
  trace(s, "deleted", item);
  // Runs even when the deletion failed, since the project was already closed above.
  if (was_open) s.open_project_at(-1);
  refresh(s);
}

}  // namespace

void open_project_browser(Shell& s) {
  if (s.project_browser) return;
  ui::ProjectBrowserCallbacks callbacks;
  // The lambdas outlive this call and keep only this pointer, so the shell has to outlive the
  // panel.
  Shell* p = &s;
  callbacks.open = [p](int item) {
    trace(*p, "open", item);
    p->defer([p, item] { switch_to(*p, item); });
  };
  callbacks.create = [p] {
    p->defer([p] {
      p->save_state();
      // On failure the project that was open stays open and only the cells are rebuilt.
      if (!create_project(p->fixed.store)) {
        std::fputs(p->fixed.store.last_error.c_str(), stdout);
        refresh(*p);
        return;
      }
      // The new project is taken to be entry 0, so its cell goes in front and the others move up
      // by one.
      inserted(*p, 0);
      trace(*p, "created", 0);
      switch_to(*p, 0);
    });
  };
  callbacks.copy = [p](int item) {
    p->defer([p, item] {
      p->save_state();
      if (copy_project(p->fixed.store, item)) {
        // A copy stands right after its original: copying item 2 gives cell 3, and the old cell 3
        // becomes 4. The open project is not switched.
        inserted(*p, item + 1);
      } else {
        std::fputs(p->fixed.store.last_error.c_str(), stdout);
      }
      if (!p->fixed.store.save()) std::fputs(p->fixed.store.last_error.c_str(), stdout);
      trace(*p, "copied", item);
      refresh(*p);
    });
  };
  callbacks.remove = [p](int item) {
    const Project* project = p->fixed.config.project(item);
    if (project == nullptr) return;
    ask_confirm(*p, "Delete project \"" + project->description + "\"?", "Delete",
                [p, item](int accepted) {
                  if (accepted) p->defer([p, item] { delete_item(*p, item); });
                });
  };
  callbacks.reorder = [p](int from, int to) {
    move_project(p->fixed.config, from, to);
    trace(*p, "moved", to);
  };
  // The panel owns this callback, so closing it directly would destroy the function while it runs.
  callbacks.close = [p] { p->defer([p] { close_project_browser(*p); }); };
  callbacks.rename = [p](int item, const std::string& name) {
    Project* project = p->fixed.config.project(item);
    if (project == nullptr) return;
    project->description = name;
    if (!p->fixed.store.save()) std::fputs(p->fixed.store.last_error.c_str(), stdout);
    // The window title carries the name of the open project only, so renaming another one leaves
    // it alone.
    if (p->open.project == project) set_window_title(window_title(project));
    if (p->fixed.trace) std::printf("trace: projects renamed %d %s\n", item, name.c_str());
  };

  s.project_browser = std::make_unique<ui::ProjectControllerGL>(
      s.widgets, s.fixed.user_folder + "project_add.png", std::move(callbacks));
  Panel& panel = s.panels[kProjectBrowser];
  // A plain pointer without ownership; close_project_browser clears this slot before it frees the
  // panel.
  panel.responder = s.project_browser.get();
  panel.scrolls = true;
  panel.draw = [p] {
    if (p->project_browser) p->project_browser->draw();
  };
  panel.special_key = [p](int key) {
    if (p->project_browser) p->project_browser->key_down(key);
  };
  panel.special_key_up = [p](int key) {
    if (p->project_browser) p->project_browser->key_up(key);
  };
  panel.key = [p](unsigned char key) { return p->project_browser && p->project_browser->key(key); };
  panel.text = [p](const std::string& text) {
    return p->project_browser && p->project_browser->text(text);
  };
  panel.press_elsewhere = [p] {
    if (p->project_browser) p->project_browser->press_elsewhere();
  };
  refresh(s);
  if (s.fixed.trace) std::printf("trace: project browser open\n");
  first_use(s, kProjectBrowser);
}

void close_project_browser(Shell& s) {
  if (!s.project_browser) return;
  // Mouse capture may still point at this panel, so it is dropped before the reset below frees it.
  if (s.input.captured == s.project_browser.get()) s.input.captured = nullptr;
  s.panels[kProjectBrowser] = Panel{};
  s.project_browser.reset();
  // The buttons the open browser kept hidden come back in whatever state the browser leaves.
  show_main_buttons(s, s.ui_state);
  s.request_redraw();
}

void install_project_browser(Shell& s) {
  if (!s.toolbar) return;
  Shell* p = &s;
  s.toolbar->set_command(s.ids.projects, [p] {
    if (p->project_browser)
      close_project_browser(*p);
    else
      open_project_browser(*p);
  });
}

}  // namespace korvane::app
