// korvane-rtxd: the ray-tracing server the remote methods of the window and of
// korvane-cli talk to. It listens on TCP (IPv4 and IPv6), launches rays through
// the uploaded building on every core and answers with the loss grid or the
// impulse response. SIGTERM or SIGINT stops it cleanly: running requests are
// aborted, connections closed, threads joined.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "model/materials.h"
#include "platform/folders.h"
#include "remote/rtx_server.h"

namespace {

// The server's own lines on standard output, in the form of the request lines
// when they are JSON.
void note(bool json, const std::string& message) {
  // JSON lines carry the time in UTC, as in 2024-05-01T08:30:00Z; that is 20 characters and a
  // terminator, well within the buffer. The two empty arguments stand for peer and request, which
  // the server's own lines do not have.
  if (json) {
    char time[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::fputs(korvane::format_log_line(true, time, "", "", message).c_str(), stdout);
  } else {
    std::printf("%s\n", message.c_str());
  }
  // Standard output is fully buffered when it goes to a pipe or a file, so without the flush a log
  // collector could see the start line only when the process ends.
  std::fflush(stdout);
}

}  // namespace

// Works in a fixed order: parse, convert sizes, load materials, make the work folder, block the
// signals, listen, start, wait, stop. What can fail for a reason the user can mend comes before
// the threads are started, and gives exit code 1 or 2.
int main(int argc, char** argv) {
  using namespace korvane;
  CLI::App app{
      "korvane-rtxd: the ray-launching server of Korvane's remote prediction methods (rtx and "
      "random). Listens on TCP, receives the request document with the settings and the "
      "building, launches rays on every core and answers with the loss grid or, for a single "
      "receiver point, the impulse response. Logs one line per request on standard output; "
      "SIGTERM or SIGINT stops it cleanly.",
      "korvane-rtxd"};
  app.set_version_flag("--version", std::string("korvane-rtxd ") + KORVANE_VERSION);
  app.footer(
      "Exit codes: 0 stopped by a signal, 1 the materials, the work folder or the listening "
      "address could not be used, 2 bad arguments.");
  // Most options are bound straight to fields of this object, so an option not given leaves the
  // field's own default. Sizes given in MB go through local ints and are converted to bytes after
  // parsing.
  RtxServerOptions options;
  std::string materials;
  std::string log_format = "text";
  int max_request_mb = 128;
  app.add_option("--listen", options.listen,
                 "address to listen on, e.g. 127.0.0.1 or ::1 (default: every address)")
      ->type_name("ADDR");
  app.add_option("--port", options.port, "TCP port")
      ->default_val(kDefaultService)
      ->type_name("PORT");
  app.add_option("--threads", options.threads,
                 "ray-launching threads per request (0: one per core)")
      ->check(CLI::Range(0, 1024))
      ->type_name("N");
  app.add_option("--work-dir", options.work_dir,
                 "folder where results are kept for RESUME (may be shared by several servers)")
      ->type_name("DIR");
  // The upper limit of 4095 MB is 4,293,918,720 bytes, which still fits in 32 bits.
  app.add_option("--max-request", max_request_mb,
                 "largest request document in MB (default 128: a 10,000-wall building on four "
                 "floors sends about 46 MB); an upload holds three times its size of the memory "
                 "budget (--memory-mb) while it arrives")
      ->check(CLI::Range(1, 4095))
      ->type_name("MB");
  app.add_option("--max-clients", options.max_clients, "connections served at once")
      ->check(CLI::Range(1, 4096))
      ->type_name("N");
  app.add_option("--client-timeout", options.client_timeout_ms,
                 "milliseconds a client may stay silent within a message")
      ->check(CLI::Range(1, 3600000))
      ->type_name("MS");
  app.add_option("--keep-results", options.keep_results_s, "seconds a result is kept for RESUME")
      ->check(CLI::Range(0, 30 * 86400))
      ->type_name("S");
  // With these defaults a largest upload of 128 MB holds 384 MB while it arrives, so six of them
  // fit in the 2560 MB budget together. Raising --max-request calls for another look at
  // --memory-mb.
  int max_result_mb = 256, memory_mb = 2560, max_results_mb = 1024;
  app.add_option(
         "--max-objects", options.max_objects,
         "most scene objects and openings (doors, windows) a request may hold (0: no limit)")
      ->type_name("N");
  app.add_option("--max-triangles", options.max_triangles,
                 "most wall surface triangles a request may hold (0: no limit)")
      ->type_name("N");
  // The bounds are written as int64_t to give the check a 64-bit type; the upper one is
  // 1,073,741,824 points.
  app.add_option("--max-points", options.max_points, "largest receiver grid, in points")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 30))
      ->type_name("N");
  // A million rays at depth 4 count as 5,000,000 steps. Only the sign is checked here, as 0 is a
  // valid value.
  app.add_option("--max-ray-steps", options.max_ray_steps,
                 "most rays x (depth + 1) a request may launch (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  app.add_option("--max-result-mb", max_result_mb, "largest result document in MB (0: no limit)")
      ->check(CLI::Range(0, 4095))
      ->type_name("MB");
  app.add_option("--memory-mb", memory_mb,
                 "memory the requests running at once may take together, in MB; a request that "
                 "does not fit waits, one larger than all of it is refused (0: no limit)")
      ->check(CLI::Range(0, 1 << 24))
      ->type_name("MB");
  app.add_option("--max-running", options.max_running,
                 "requests whose rays run at once; the others wait in turn")
      ->check(CLI::Range(1, 1024))
      ->type_name("N");
  app.add_option("--max-queue", options.max_queue,
                 "requests that may wait for their turn; beyond them a request is refused")
      ->check(CLI::Range(0, 4096))
      ->type_name("N");
  // The bounds need 64 bits, since 2^32 does not fit in an int. Zero is outside the range, so this
  // limit cannot be turned off.
  app.add_option("--min-byte-rate", options.min_byte_rate,
                 "slowest rate, in bytes a second, at which a request document may arrive "
                 "(after the client time-out's grace)")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 32))
      ->type_name("B");
  // Differs from --client-timeout, which limits silence: a client that keeps sending a little at a
  // time stays within that one, while this one bounds the message as a whole.
  app.add_option("--message-timeout", options.message_timeout_ms,
                 "milliseconds any one message may take to arrive in all")
      ->check(CLI::Range(1, 86400000))
      ->type_name("MS");
  app.add_option("--max-results-mb", max_results_mb,
                 "most MB of result files kept in the work folder; the oldest go first (0: no "
                 "limit)")
      ->check(CLI::Range(0, 1 << 24))
      ->type_name("MB");
  // No default is set at this point; an empty value is resolved after parsing, when the installed
  // files can be looked for.
  app.add_option("--materials", materials,
                 "material catalogue (default: the installed defaults/materials.xml, else "
                 "share/korvane-rtxd/materials.xml)")
      ->type_name("FILE");
  app.add_option("--log-format", log_format,
                 "text: one line per request; json: one JSON object per line (time, peer, "
                 "request, message), as a journal or a log collector takes it")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str()
      ->type_name("FORMAT");
  // CLI11 derives the help and version exceptions from ParseError, so they must be caught first or
  // --help would end as a bad argument. Real errors return 2 as the footer promises, not CLI11's
  // own codes.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "korvane-rtxd: %s\n", e.what());
    std::string usage = "usage: korvane-rtxd";
    for (const CLI::Option* option : app.get_options()) {
      usage += " [" + option->get_name();
      // The value's name without the check CLI11 appends ("N:INT in [0 - 1024]").
      const std::string type = option->get_type_name();
      // Cuts at the colon, so "N:INT in [0 - 1024]" becomes "N" and the entry reads [--threads N].
      // Without a colon find gives npos and the whole name is kept; a flag has no type name and
      // shows its name alone.
      if (!type.empty()) usage += " " + type.substr(0, type.find(':'));
      usage += "]";
    }
    std::fprintf(stderr, "%s\nRun 'korvane-rtxd --help' for what each option does.\n",
                 usage.c_str());
    return 2;
  }
  options.log_json = log_format == "json";
  // The cast comes before the shift because 4095 << 20 would overflow an int. 128 MB becomes
  // 134,217,728 bytes, and a 0 stays 0, so it still means no limit where the option allows it.
  options.max_request = static_cast<uint64_t>(max_request_mb) << 20;
  options.max_result = static_cast<uint64_t>(max_result_mb) << 20;
  options.memory_budget = static_cast<uint64_t>(memory_mb) << 20;
  options.max_results_bytes = static_cast<uint64_t>(max_results_mb) << 20;

  if (materials.empty()) {
    // The window's installed catalogue, else the server's own copy (the
    // server's package installs without the window's files).
    const std::string exe = executable_path();
    materials = resources_folder_for(exe) + "defaults/materials.xml";
    // For /usr/bin/korvane-rtxd this gives /usr/bin/../share/korvane-rtxd/materials.xml.
    const std::string own =
        exe.substr(0, exe.rfind('/') + 1) + "../share/korvane-rtxd/materials.xml";
    // The error_code overloads report a missing or unreadable path as false instead of throwing.
    // If neither file exists, the installed path is kept and load_materials is given that one.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(materials, ec) &&
        std::filesystem::is_regular_file(own, ec))
      materials = own;
  }
  MaterialCatalogue catalogue;
  if (const ReadStatus status = catalogue.load_materials(materials); !status.ok()) {
    std::fputs(status.message.c_str(), stderr);
    return 1;
  }
  // The server gets a pointer, so the catalogue must outlive it; being declared earlier in main,
  // it is destroyed later.
  options.catalogue = &catalogue;
  if (!options.work_dir.empty()) {
    std::error_code ec;
    // The error code is not looked at, as the test below decides: a folder that already exists is
    // fine, while a plain file of that name ends the program.
    std::filesystem::create_directories(options.work_dir, ec);
    if (!std::filesystem::is_directory(options.work_dir, ec)) {
      std::fprintf(stderr, "korvane-rtxd: cannot make the work folder %s\n",
                   options.work_dir.c_str());
      return 1;
    }
  }

  // The signals are taken by sigwait on this thread; every other thread
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must run before the server starts a thread, or that thread could take the signal with its
  // default action and end the process. A signal that arrives before sigwait stays pending and is
  // picked up there.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with EPIPE instead of ending the
  // whole process.
  signal(SIGPIPE, SIG_IGN);

  RtxServer server(options);
  std::string error;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "korvane-rtxd: %s\n", error.c_str());
    return 1;
  }
  // Logged after listen has succeeded, with the port asked from the server itself.
  note(options.log_json,
       "korvane-rtxd listening on " +
           (options.listen.empty() ? std::string("every address") : options.listen) + " port " +
           std::to_string(server.port()));
  server.start();
  int sig = 0;
  // This thread does nothing more until SIGTERM or SIGINT arrives. The mask stays in place
  // afterwards, so a second signal does not cut the stop below short.
  sigwait(&stop_signals, &sig);
  note(options.log_json, "korvane-rtxd stopping (signal " + std::to_string(sig) + ")");
  // Comes before the last line is logged, so "stopped" is printed once stop has returned.
  server.stop();
  note(options.log_json, "korvane-rtxd stopped");
  return 0;
}
