// The 10 000 x 5 reply as a page waits for it, in the real client. The main window's page
// (tests/e2e/local-api-pages/doctors.html, scenario "bench-large-reply") asks for the rows of
// bench_rows through the local API COUNT times (after two warm-up calls) and times each call
// from its request until the rows are in its hands; beside that it times its own JSON.parse
// of the same reply text and a keepalive round trip. The rows are copied from SOURCE_DB, the
// file on which the script runs Debian's `sqlite3 -json` as the reference.
//
//   bench_large_reply.exe SOURCE_DB COUNT
//
// Runs under the e2e rig on port 443 with the local-API pages (bench/lib/large_reply.sh);
// NORVANE_CLIENT_EXE names the client.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_api_rig.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_large_reply: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: bench_large_reply.exe SOURCE_DB COUNT");
  const std::string source = argv[1];
  const int count = std::atoi(argv[2]);
  if (count < 1 || source.find('\'') != std::string::npos) die("bad arguments");

  AppFolder folder;
  folder.choose("bench-large-reply");
  query(folder.db(), "CREATE TABLE e2e_bench (count INTEGER); INSERT INTO e2e_bench VALUES (" + std::to_string(count) +
                         "); ATTACH DATABASE '" + source + "' AS src;"
                         "CREATE TABLE bench_rows AS SELECT * FROM src.bench_rows; DETACH DATABASE src;");
  if (query(folder.db(), "SELECT count(*) FROM bench_rows") != std::vector<std::vector<std::string>>{{"10000"}})
    die("the rows were not copied from " + source);

  // Started as from the desktop, without standard output: what a user waits for, not the rig's pipe.
  Client client(folder, {.discard_output = true});
  const auto figures = wait_report("bench-large-reply", "figures", 600000);
  if (!figures) die("no figures from the page");
  const auto& v = figures->value;
  const auto number = [&](const char* name) { return v.HasMember(name) && v[name].IsNumber() ? v[name].GetDouble() : -1; };
  std::printf("large reply as the page waits for it: %.0f rows, %.0f UTF-16 units, median of %d\n", number("rows"),
              number("units"), count);
  std::printf("  %-34s %10.3f ms\n", "page: execDbQueryAsync until rows", number("call"));
  std::printf("  %-34s %10.3f ms\n", "page: its own JSON.parse of it", number("parse"));
  std::printf("  %-34s %10.3f ms\n", "page: keepalive round trip", number("keepalive"));
  std::fflush(stdout);
  return 0;
}
