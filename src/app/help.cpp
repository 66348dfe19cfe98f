/*
 * Loads the help pages into a viewer, hooks it into a panel slot and the toolbar, and opens pages
 * on request or when certain panels are first used. A page that falls due while the splash is up
 * waits in s.splash.help_after until show_help_after_splash takes it. The panel's and the
 * toolbar's lambdas refer to the shell, which must outlive them.
 */
#include "app/help.h"

#include <cstdio>
#include <cstdlib>

#include "app/shell.h"
#include "ui/help_topics.h"
#include "ui/help_view.h"

namespace korvane::app {

void install_help(Shell& s) {
  ui::HelpTopics topics;
  const ReadStatus status = ui::load_help_topics(s.fixed.user_folder + "help.xml", topics);
  if (status.code == ReadStatus::kFatal)
    end_fatally(status.message, s.fixed.user_folder + "help.xml");
  if (!status.ok()) std::fputs(status.message.c_str(), stderr);
  // The About page names this program's version and the data folder it really uses (the page
  // gives the usual one).
  for (std::string& text : topics.texts) {
    if (text.rfind("About Korvane", 0) != 0) continue;
    std::string folder = s.fixed.user_folder;
    // The usual path ends without a slash, so "/data/korvane/" becomes "/data/korvane"; a lone "/"
    // stays.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string usual = "~/.local/share/Korvane";
    if (const size_t at = text.find(usual); at != std::string::npos)
      text.replace(at, usual.size(), folder);
    text += std::string("\n\nVersion ") + KORVANE_VERSION + ".";
  }
  // Copied before `topics` is handed to the viewer below, as the trace still needs the texts.
  const std::vector<std::string> topics_copy = topics.texts;
  s.help = std::make_unique<ui::HelpViewer>(s.widgets, s.animations, std::move(topics));
  s.help->page_opened = [&s](int n) {
    if (s.fixed.trace) std::printf("trace: help page %d\n", n);
  };
  if (s.fixed.trace) {
    // Each page's text on one line, for the trace of the page that opens.
    std::vector<std::string> lines;
    for (std::string text : topics_copy) {
      for (char& c : text)
        if (c == '\n') c = ' ';
      lines.push_back(std::move(text));
    }
    // Replaces the handler set above and owns its lines, since it outlives this function. Pages
    // count from 1: page 3 prints lines[2].
    s.help->page_opened = [lines](int n) {
      std::printf("trace: help page %d\n", n);
      if (n >= 1 && static_cast<size_t>(n) <= lines.size())
        std::printf("trace: help text %s\n", lines[static_cast<size_t>(n - 1)].c_str());
    };
  }
  Panel& panel = s.panels[kHelpView];
  panel.responder = s.help.get();
  panel.draw = [&s] {
    if (s.help) s.help->draw();
  };
  if (s.toolbar)
    s.toolbar->set_command(s.ids.tips, [&s] {
      // remove_help leaves this command on the toolbar, so the viewer may be gone.
      if (!s.help) return;
      s.help->toggle_tips();
      if (s.fixed.trace) std::printf("trace: help mode %d\n", s.help->mode());
    });
}

bool show_help_topic(Shell& s, int n) {
  return s.help && s.help->show_topic(n);
}

namespace {

// The one-time bit of a panel and the page its first opening shows (0: none).
struct FirstUse {
  int32_t bit = 0;
  int topic = 0;
};

FirstUse first_use_of(PanelSlot panel) {
  switch (panel) {
    case kSnapshotBrowser:
      return {kHelpSnapshotBrowser, 3};
    case kMaterialPicker:
      return {kHelpMaterialPicker, 14};
    case kProjectBrowser:
      return {kHelpProjectBrowser, 1};
    case kTexturePicker:
      return {kHelpTexturePicker, 32};
    case kSettingsDialog:
      return {kHelpSettingsDialog, 0};
    default:
      return {};
  }
}

}  // namespace

bool first_use(Shell& s, PanelSlot panel) {
  const FirstUse use = first_use_of(panel);
  int32_t& flags = s.fixed.config.settings.help;
  // A set bit means a first use is still due: with flags 5 and bit 4, this call leaves 1 and
  // returns true, the next returns false.
  if (use.bit == 0 || (flags & use.bit) == 0) return false;
  flags &= ~use.bit;
  if (s.fixed.trace) std::printf("trace: first use %d\n", static_cast<int>(use.bit));
  if (use.topic != 0) {
    // Only one page can wait; a later first use replaces it.
    if (s.splash.up)
      s.splash.help_after = use.topic;
    else
      show_help_topic(s, use.topic);
  }
  return true;
}

void show_help_after_splash(Shell& s) {
  const int topic = s.splash.help_after;
  s.splash.help_after = 0;
  if (topic != 0) show_help_topic(s, topic);
}

void remove_help(Shell& s) {
  // The slot holds a bare pointer to the viewer, so it is emptied before the viewer is deleted.
  s.panels[kHelpView] = Panel{};
  s.help.reset();
}

}  // namespace korvane::app
