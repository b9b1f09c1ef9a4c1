// A page's keepalive round trip in the real client. The main window's page
// (tests/e2e/local-api-pages/doctors.html, scenario "bench-keepalive") makes COUNT keepalive
// calls one after another (after 50 warm-up calls) and times each with performance.now(),
// from the call until its promise is settled.
//
//   bench_keepalive.exe COUNT
//
// Runs under the e2e rig on port 443 with the local-API pages (bench/lib/keepalive.sh);
// NORVANE_CLIENT_EXE names the client.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_api_rig.h"

int main(int argc, char** argv) {
  const int count = argc == 2 ? std::atoi(argv[1]) : 0;
  if (count < 1) {
    std::fprintf(stderr, "bench_keepalive: usage: bench_keepalive.exe COUNT (COUNT >= 1)\n");
    return 1;
  }
  AppFolder folder;
  folder.choose("bench-keepalive");
  query(folder.db(), "CREATE TABLE e2e_bench (count INTEGER); INSERT INTO e2e_bench VALUES (" + std::to_string(count) + ");");

  // Started as from the desktop, without standard output: what a user waits for, not the rig's pipe.
  Client client(folder, {.discard_output = true});
  const auto figures = wait_report("bench-keepalive", "figures", 300000);
  if (!figures) {
    std::fprintf(stderr, "bench_keepalive: no figures from the page\n");
    return 1;
  }
  if (!client.running()) {
    std::fprintf(stderr, "bench_keepalive: the client ended before the bench did\n");
    return 1;
  }
  const auto& v = figures->value;
  const auto number = [&](const char* name) { return v.HasMember(name) && v[name].IsNumber() ? v[name].GetDouble() : -1; };
  std::printf("keepalive round trip in the real client, page to page\n");
  std::printf("  %-10s %10.0f\n", "messages", number("count"));
  std::printf("  %-10s %10.3f\n", "median ms", number("median"));
  std::printf("  %-10s %10.3f\n", "p95 ms", number("p95"));
  std::printf("  %-10s %10.3f\n", "mean ms", number("mean"));
  std::fflush(stdout);
  return 0;
}
