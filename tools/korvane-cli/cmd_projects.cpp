// korvane-cli projects | create | copy N | delete N | move FROM TO | snapshots N
//   [--user-folder DIR] [--json (projects, snapshots)]
//
// The project history of a user folder: listing it, and the project operations
// of the project browser, each saving the configuration as the window does.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "command.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "persistence/session.h"
#include "platform/folders.h"

namespace {

using namespace korvane;

// The parsed values of one subcommand. The CLI library writes into these fields while parsing and
// the run function reads them afterwards, so an instance must stay at one address from
// registration until its callback has run.
struct Arguments {
  // Goes into open_user_folder both as a value and as a pointer, and ProjectStore is built from it
  // afterwards, so a store must not be built before that call.
  std::string user_folder;
  // Filled in the order the command names its numbers: for move, FROM lands in [0] and TO in [1];
  // a command with one number uses [0].
  int32_t numbers[2] = {0, 0};
  bool json = false;  // the listing as one JSON document
};

// Names and folder data may hold bytes that are not valid UTF-8. The library's default handler
// would throw on them, while replace writes a substitute character and keeps the document whole.
void print_json(const nlohmann::ordered_json& document) {
  std::printf("%s\n",
              document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Turns what an earlier operation left in the store into an exit code; it does not save anything
// itself. Warnings are printed but still give 0, and only a filled last_error gives 1. No line end
// is added to either text.
int saved(const ProjectStore& store) {
  for (const std::string& w : store.warnings) std::fputs(w.c_str(), stderr);
  if (store.last_error.empty()) return 0;
  std::fputs(store.last_error.c_str(), stderr);
  return 1;
}

// Why an operation made nothing: the failure it met, or `refusal`.
int not_done(const ProjectStore& store, const char* refusal) {
  // The store's own error has already been printed when saved returns 1, so the refusal appears
  // only when the store gives no reason.
  if (saved(store) == 0) std::fputs(refusal, stderr);
  return 1;
}

// Both the text rows and the JSON of the snapshot list take their words from here, so changing one
// changes both outputs.
const char* method_name(Method method) {
  switch (method) {
    case Method::kRtx:
      return "rtx";
    case Method::kRandom:
      return "random";
    case Method::kLocal:
      return "local";
    default:
      return "unknown";
  }
}

// Whether the history holds project n; says so on standard error when not.
bool project_exists(const Config& config, int32_t n) {
  // The run functions dereference config.project(n) without a further test, so they must return
  // when this gives false.
  if (config.project(n) != nullptr) return true;
  std::fprintf(stderr, "korvane-cli: no project %d\n", n);
  return false;
}

// The printed position is the loop index, which is the number the other subcommands take as N.
int run_projects(Arguments& args) {
  Config config;
  if (!cli::open_user_folder(args.user_folder, config, &args.user_folder)) return 1;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int32_t i = 0; i < config.size(); ++i) {
    const Project& p = *config.project(i);
    // When history_ind matches no position, no row is marked as open.
    const bool open = i == config.settings.history_ind;
    if (args.json) {
      // The name and value pairs become one object, and the ordered type keeps them in the order
      // of the text columns.
      list.push_back({{"position", i},
                      {"name", p.description},
                      {"scene", p.architecture},
                      {"snapshots", p.snapshots.size()},
                      {"open", open}});
    } else {
      std::printf("%d\t%s\t%s\t%zu\t%s\n", i, p.description.c_str(), p.architecture.c_str(),
                  p.snapshots.size(), open ? "*" : "-");
    }
  }
  // With an empty history the text form prints nothing, while the JSON form still prints a
  // document with an empty array.
  if (args.json) print_json({{"projects", list}});
  return 0;
}

int run_snapshots(Arguments& args) {
  Config config;
  if (!cli::open_user_folder(args.user_folder, config, &args.user_folder)) return 1;
  // Exit code 2 stands for a position that is not in the history, as opposed to 1 for a folder
  // that could not be opened.
  if (!project_exists(config, args.numbers[0])) return 2;
  const Project* p = config.project(args.numbers[0]);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < p->snapshots.size(); ++i) {
    const Snapshot& s = p->snapshots[i];
    if (args.json) {
      // JSON carries the losses unrounded and the grid as two fields. A smallest loss of 41.237 on
      // a 30 by 20 grid is 41.237, 30 and 20 here, but 41.24 and 30x20 in the text row.
      list.push_back({{"position", i},
                      {"name", s.description},
                      {"date", s.date},
                      {"method", method_name(s.method)},
                      {"numx", s.numx},
                      {"numy", s.numy},
                      {"min_loss_db", s.min_db_loss},
                      {"max_loss_db", s.max_db_loss}});
    } else {
      std::printf("%zu\t%s\t%s\t%s\t%dx%d\t%.2f\t%.2f\n", i, s.description.c_str(), s.date.c_str(),
                  method_name(s.method), s.numx, s.numy, s.min_db_loss, s.max_db_loss);
    }
  }
  if (args.json) print_json({{"project", args.numbers[0]}, {"snapshots", list}});
  return 0;
}

int run_create(Arguments& args) {
  Config config;
  if (!cli::open_user_folder(args.user_folder, config, &args.user_folder)) return 1;
  // The store works on this same config, which is why the result can be read back from config
  // after the operation.
  ProjectStore store(config, args.user_folder);
  if (!create_project(store)) {
    return not_done(store,
                    "korvane-cli: no project created (64 projects, or no file numbers left)\n");
  }
  // The new project is at position 0, so the earlier ones move down by one: what was project 3 is
  // now project 4.
  const Project& p = *config.project(0);
  std::printf("0\t%s\t%s\n", p.description.c_str(), p.architecture.c_str());
  // The row is already printed at this point; an error left in the store still turns the exit code
  // into 1.
  return saved(store);
}

int run_copy(Arguments& args) {
  Config config;
  if (!cli::open_user_folder(args.user_folder, config, &args.user_folder)) return 1;
  const int32_t n = args.numbers[0];
  if (!project_exists(config, n)) return 2;
  ProjectStore store(config, args.user_folder);
  if (!copy_project(store, n))
    return not_done(store, "korvane-cli: no copy made (no file numbers left)\n");
  // Copying project 2 puts the copy at 3, and the former 3 becomes 4. The existence check above
  // keeps n + 1 in range.
  const Project& p = *config.project(n + 1);
  std::printf("%d\t%s\t%s\n", n + 1, p.description.c_str(), p.architecture.c_str());
  return saved(store);
}

int run_delete(Arguments& args) {
  Config config;
  if (!cli::open_user_folder(args.user_folder, config, &args.user_folder)) return 1;
  const int32_t n = args.numbers[0];
  if (!project_exists(config, n)) return 2;
  ProjectStore store(config, args.user_folder);
  // The outcome is read only from the store, through saved. Later projects move up by one, so a
  // script deleting several should start with the highest position.
  delete_project(store, n);
  return saved(store);
}

int run_move(Arguments& args) {
  Config config;
  if (!cli::open_user_folder(args.user_folder, config, &args.user_folder)) return 1;
  // This call checks both positions itself, so project_exists is not needed. It takes the config
  // and not a store, and a refused move returns before anything is saved.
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

// One subcommand of the history with its numbers (project positions from 0).
void add_history_command(CLI::App& app, const char* name, const char* description,
                         std::initializer_list<const char*> numbers, int (*run)(Arguments&)) {
  // The options hold references into this object and the callback runs after this function has
  // returned. The callback's copy of the shared pointer keeps the object alive until then.
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(name, description);
  int i = 0;
  // Each name takes the next slot of Arguments::numbers, so a command can list two names at most
  // unless that array grows.
  for (const char* number : numbers) {
    command
        ->add_option(number, args->numbers[i++],
                     "Position of a project in the history, from 0 (as 'korvane-cli projects' "
                     "lists them).")
        ->required()
        ->check(CLI::Range(0, 0x7fffffff));
  }
  cli::add_user_folder_option(command, &args->user_folder);
  // The run function itself decides which commands get --json; a new listing command has to be
  // added to this test.
  if (run == run_projects || run == run_snapshots) {
    command->add_flag("--json", args->json,
                      "The list as one JSON document on standard output, with the same fields.");
  }
  // The result is stored for the program to return later, rather than ending the process inside
  // the parser.
  command->callback([args, run] { cli::exit_code() = run(*args); });
}

// The names in braces must match the slots the run function reads, since nothing else ties the two
// together.
void add_commands(CLI::App& app) {
  add_history_command(app, "projects",
                      "Lists the project history: position, name, scene file, number of "
                      "snapshots, '*' for the project the window opens.",
                      {}, run_projects);
  add_history_command(app, "snapshots",
                      "Lists the snapshots of project N, newest first: position, name, date, "
                      "method, grid size, smallest and largest path loss in dB.",
                      {"N"}, run_snapshots);
  add_history_command(app, "create", "Adds a new empty project at the top of the history.", {},
                      run_create);
  add_history_command(app, "copy", "Copies project N with its files; the copy goes right after it.",
                      {"N"}, run_copy);
  add_history_command(app, "delete", "Deletes project N with its scene, pictures and snapshots.",
                      {"N"}, run_delete);
  add_history_command(app, "move", "Moves project FROM to position TO of the history.",
                      {"FROM", "TO"}, run_move);
}

// Defining this object hands add_commands over; nothing else here refers to that function.
const cli::Registration reg{add_commands};

}  // namespace
