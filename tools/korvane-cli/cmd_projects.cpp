// korvane-cli projects | create | copy N | delete N | move FROM TO | snapshots N
//   [--user-folder DIR]
//
// The project history of a user folder ($XDG_DATA_HOME/Korvane/ unless
// --user-folder is given): listing it, and the project operations of the
// project browser, each saving the configuration as the window does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "persistence/session.h"
#include "platform/folders.h"

namespace {

using namespace korvane;

struct Arguments {
  std::string user_folder;
  std::vector<int32_t> numbers;
};

bool parse_index(const char* text, int32_t& out) {
  if (text[0] == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || v < 0 || v > 0x7fffffff) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Parses "[numbers...] [--user-folder DIR]"; false on anything else.
bool parse(int argc, char** argv, size_t count, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--user-folder") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0' || !args.user_folder.empty()) return false;
      args.user_folder = argv[++i];
      if (args.user_folder.back() != '/') args.user_folder += '/';
      continue;
    }
    int32_t n;
    if (!parse_index(argv[i], n)) return false;
    args.numbers.push_back(n);
  }
  if (args.numbers.size() != count) return false;
  if (args.user_folder.empty()) {
    args.user_folder = user_folder_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  }
  return true;
}

int usage(const char* text) {
  std::fprintf(stderr, "usage: korvane-cli %s [--user-folder DIR]\n", text);
  return 2;
}

// Reads the configuration; a missing file leaves an empty history (its message
// goes to standard error, as at the program's start). Returns false after
// printing the message of an unreadable file.
bool read_config(const std::string& folder, Config& config) {
  if (folder.empty()) {
    std::fputs("korvane-cli: no user folder (HOME and XDG_DATA_HOME are unset)\n", stderr);
    return false;
  }
  ReadStatus status = load_config(folder + "config.xml", config);
  if (status.code == ReadStatus::kNotFound) {
    std::fputs(status.message.c_str(), stderr);
  } else if (!status.ok()) {
    std::fputs(status.message.c_str(), status.to_stdout ? stdout : stderr);
    return false;
  }
  return true;
}

int saved(const ProjectStore& store) {
  for (const std::string& w : store.warnings) std::fputs(w.c_str(), stderr);
  if (store.last_error.empty()) return 0;
  std::fputs(store.last_error.c_str(), stderr);
  return 1;
}

// Why an operation made nothing: the failure it met, or `refusal`.
int not_done(const ProjectStore& store, const char* refusal) {
  if (saved(store) == 0) std::fputs(refusal, stderr);
  return 1;
}

const char* method_name(int32_t method) {
  switch (method) {
    case kMethodRtx:
      return "rtx";
    case kMethodRandom:
      return "random";
    case kMethodLocal:
      return "local";
    default:
      return "unknown";
  }
}

// Whether the history holds project n; says so on standard error when not.
bool project_exists(const Config& config, int32_t n) {
  if (config.project(n) != nullptr) return true;
  std::fprintf(stderr, "korvane-cli: no project %d\n", n);
  return false;
}

int run_projects(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, 0, args)) return usage("projects");
  Config config;
  if (!read_config(args.user_folder, config)) return 1;
  for (int32_t i = 0; i < config.size(); ++i) {
    const Project& p = *config.project(i);
    std::printf("%d\t%s\t%s\t%zu\t%s\n", i, p.description.c_str(), p.architecture.c_str(),
                p.snapshots.size(), i == config.settings.history_ind ? "*" : "-");
  }
  return 0;
}

int run_snapshots(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, 1, args)) return usage("snapshots N");
  Config config;
  if (!read_config(args.user_folder, config)) return 1;
  if (!project_exists(config, args.numbers[0])) return 2;
  const Project* p = config.project(args.numbers[0]);
  for (size_t i = 0; i < p->snapshots.size(); ++i) {
    const Snapshot& s = p->snapshots[i];
    std::printf("%zu\t%s\t%s\t%s\t%dx%d\t%.2f\t%.2f\n", i, s.description.c_str(), s.date.c_str(),
                method_name(s.method), s.numx, s.numy, s.min_db_loss, s.max_db_loss);
  }
  return 0;
}

int run_create(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, 0, args)) return usage("create");
  Config config;
  if (!read_config(args.user_folder, config)) return 1;
  if (!make_private_folder(args.user_folder)) {
    std::fprintf(stderr, "korvane-cli: cannot make the folder %s\n", args.user_folder.c_str());
    return 1;
  }
  ProjectStore store(config, args.user_folder);
  if (!create_project(store)) {
    return not_done(store,
                    "korvane-cli: no project created (64 projects, or no file numbers left)\n");
  }
  const Project& p = *config.project(0);
  std::printf("0\t%s\t%s\n", p.description.c_str(), p.architecture.c_str());
  return saved(store);
}

int run_copy(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, 1, args)) return usage("copy N");
  Config config;
  if (!read_config(args.user_folder, config)) return 1;
  const int32_t n = args.numbers[0];
  if (!project_exists(config, n)) return 2;
  ProjectStore store(config, args.user_folder);
  if (!copy_project(store, n))
    return not_done(store, "korvane-cli: no copy made (no file numbers left)\n");
  const Project& p = *config.project(n + 1);
  std::printf("%d\t%s\t%s\n", n + 1, p.description.c_str(), p.architecture.c_str());
  return saved(store);
}

int run_delete(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, 1, args)) return usage("delete N");
  Config config;
  if (!read_config(args.user_folder, config)) return 1;
  const int32_t n = args.numbers[0];
  if (!project_exists(config, n)) return 2;
  ProjectStore store(config, args.user_folder);
  delete_project(store, n);
  return saved(store);
}

int run_move(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, 2, args)) return usage("move FROM TO");
  Config config;
  if (!read_config(args.user_folder, config)) return 1;
  if (!move_project(config, args.numbers[0], args.numbers[1])) {
    std::fprintf(stderr, "korvane-cli: no project %d or %d\n", args.numbers[0], args.numbers[1]);
    return 2;
  }
  // The browser leaves the save to the next save point; here the move is the
  // whole session, so it is saved at once.
  ProjectStore store(config, args.user_folder);
  store.save();
  return saved(store);
}

const cli::Registration reg_projects{"projects", "projects [--user-folder DIR]", run_projects};
const cli::Registration reg_snapshots{"snapshots", "snapshots N [--user-folder DIR]",
                                      run_snapshots};
const cli::Registration reg_create{"create", "create [--user-folder DIR]", run_create};
const cli::Registration reg_copy{"copy", "copy N [--user-folder DIR]", run_copy};
const cli::Registration reg_delete{"delete", "delete N [--user-folder DIR]", run_delete};
const cli::Registration reg_move{"move", "move FROM TO [--user-folder DIR]", run_move};

}  // namespace
