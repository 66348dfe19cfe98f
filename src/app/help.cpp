#include "app/help.h"

#include <cstdio>
#include <cstdlib>

#include "app/shell.h"
#include "ui/help_topics.h"
#include "ui/help_view.h"

namespace korvane::app {

void install_help(Shell& s) {
  ui::HelpTopics topics;
  const ReadStatus status = ui::load_help_topics(s.user_folder + "help.xml", topics);
  if (!status.ok()) std::fputs(status.message.c_str(), stderr);
  if (status.code == ReadStatus::kFatal) std::exit(1);
  s.help = std::make_unique<ui::HelpViewer>(s.widgets, s.animations, std::move(topics));
  s.help->page_opened = [&s](int n) {
    if (s.trace) std::printf("trace: help page %d\n", n);
  };
  Panel& panel = s.panels[kHelpView];
  panel.responder = s.help.get();
  panel.draw = [&s] {
    if (s.help) s.help->draw();
  };
  if (s.toolbar)
    s.toolbar->set_command(s.ids.tips, [&s] {
      if (!s.help) return;
      s.help->toggle_tips();
      if (s.trace) std::printf("trace: help mode %d\n", s.help->mode());
    });
}

bool show_help_topic(Shell& s, int n) {
  return s.help && s.help->show_topic(n);
}

void remove_help(Shell& s) {
  s.panels[kHelpView] = Panel{};
  s.help.reset();
}

}  // namespace korvane::app
