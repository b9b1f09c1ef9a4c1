// A bounded random driver for the client's pure readers, built natively (not for Windows) with
// the address and undefined-behaviour sanitizers. Each target gets inputs made from seeds by
// random edits; an input that crashes is written to fuzz/crashes/ before the process dies.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "function_call/function_call.h"
#include "function_call/local_api_calls.h"
#include "base/base64.h"
#include "hardware_protector/hardware_key.h"
#include "updater/exe_path_compare.h"
#include "win_helpers/ini_reader.h"
#include "win_helpers/url_parts.h"

namespace {

// A global so that the signal handler can reach the input. It is assigned before each run, so
// after a crash it holds the input that caused it.
std::string g_current;  // the input being read, kept for the crash handler
const char* g_target = "";

// Writes the input as raw bytes to crashes/<target>-<signal>.bin under the working directory. If
// that folder is missing, fopen fails and nothing is saved.
void on_crash(int sig) {
  char name[256];
  std::snprintf(name, sizeof name, "crashes/%s-%d.bin", g_target, sig);
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(g_current.data(), 1, g_current.size(), f);
    std::fclose(f);
  }
  // Restores the default action and raises the signal again, so the process still dies with the
  // original signal.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Copies each byte into one wide character with no UTF-8 decoding, so malformed sequences reach
// the wide readers unchanged.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct Target {
  const char* name;
  std::vector<std::string> seeds;
  std::function<void(const std::string&)> run;
};

// Makes 1 to 8 edits. Positions run from 0 to size inclusive, so inserts can also append.
std::string mutate(std::string s, std::mt19937_64& rng, const std::string& alphabet) {
  std::uniform_int_distribution<int> op(0, 6);
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (op(rng)) {
      case 0: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      case 1: if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 4); break;
      case 2: if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng()); break;
      case 3: if (!s.empty()) { const size_t from = rng() % s.size(); s.insert(at, s.substr(from, 1 + rng() % 16)); } break;
      case 4: s.insert(at, std::string(1 + rng() % 2000, alphabet[rng() % alphabet.size()])); break;
      // Inserts matched brackets up to 20000 deep, to reach deep nesting in the readers.
      case 5: { const size_t depth = 1 + rng() % 20000; s.insert(at, std::string(depth, '[') + std::string(depth, ']')); break; }
      case 6: if (s.size() > 1) s.resize(rng() % s.size()); break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) std::signal(sig, on_crash);
  const std::string json_alphabet = "{}[]\":,\\ \t\n0123456789.eE+-truefalsnu\x80\xC3\xA4\xED\xA0\x80\\u";
  std::vector<Target> targets = {
      {"request",
       {R"({"function":"setOverlayOpen","args":{"open":true},"callId":0})",
        R"({"callId":-9223372036854775808,"args":{"sql":"SELECT 1","params":["a"]},"function":"execDbQuery"})",
        R"({"function":{"keepalive":null},"args":{"x":[1,{"y":null}]},"callId":9223372036854775807})",
        R"({"function":"setEncryptedValue","args":{"key":"k","value":"v"},"callId":1e3})"},
       [](const std::string& s) {
         // The handler's one pass reads exactly what the three readers read alone.
         const Request one = read_request(s);
         // A differential check: any disagreement calls abort, and on_crash catches SIGABRT and
         // saves the input.
         if (one.call != read_function_call(s) || one.call_id != read_call_id(s) ||
             one.log_text != message_text_for_log(s))
           std::abort();
       }},
      {"ini",
       {"[norvane-win]\napp-data-directory = \"C:\\My Data\"\n", "; c\n[a]\nk: 'v' x\r\n[b] k=v\n", "\xEF\xBB\xBFk=v"},
       [](const std::string& s) {
         const auto doc = parse_ini(s);
         if (doc) (void)ini_lookup(*doc, "norvane-win", "app-data-directory");
         else (void)ini_error_text(doc.error());
       }},
      {"base64", {"AAAA", "SGVsbG8=", "SGk=", "////", "YQ==", ""},
       [](const std::string& s) { (void)base64_decode(s); }},
      {"hex_key",
       {"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef\r\n",
        "WMI noise\n+f+e0011223344556677889900aabbccddeeff00112233445566778899aabbcc\n",
        "\xC3\xA4\xE2\x80\xA8 00\n  \t"},
       [](const std::string& s) {
         (void)parse_hardware_key_output(s);
         (void)hash_command_failure_message(-1, s);
       }},
      {"exe_path", {"C:\\Program Files\\App\\app.exe|c:\\program files\\app\\APP.EXE", "\\\\?\\C:\\a|C:\\a", "a|b"},
       [](const std::string& s) {
         // Splits at the first '|'. Without one, the whole text is compared with an empty path.
         const size_t bar = s.find('|');
         (void)exe_paths_equal(widen(s.substr(0, bar)), bar == std::string::npos ? L"" : widen(s.substr(bar + 1)));
       }},
      {"origin", {"https://localhost/doctors", "https://u:p@localhost:8443/x?q#f", "blob:https://localhost/x", "https:\\\\localhost\\x"},
       [](const std::string& s) {
         (void)parse_url(widen(s));
         (void)is_allowed_origin(widen(s), L"localhost");
       }},
  };
  // The fixed seed makes the sequence of inputs repeat from run to run. How many of them are tried
  // depends on the time limit.
  std::mt19937_64 rng(12345);
  int failures = 0;
  std::printf("%-10s %10s %8s\n", "target", "inputs", "crashes");
  for (auto& t : targets) {
    g_target = t.name;
    // Each target gets its own `seconds` of wall time, 10 by default.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    std::vector<std::string> pool = t.seeds;
    while (std::chrono::steady_clock::now() < end) {
      g_current = mutate(pool[rng() % pool.size()], rng, json_alphabet);
      t.run(g_current);
      // About one input in 16, cut to 4096 bytes, joins the pool until it holds 256 entries, so
      // later edits build on earlier mutants.
      if (pool.size() < 256 && rng() % 16 == 0) pool.push_back(g_current.substr(0, 4096));
      ++runs;
    }
    std::printf("%-10s %10ld %8d\n", t.name, runs, 0);
  }
  return failures;
}
