// The reading of one local-API message as the handler does it: one pass (read_request) beside
// the three separate readings it replaces (log text, call, call id), for a keepalive, a
// setEncryptedValue and an execDbQuery with 64 KB of SQL. Prints the median of each in µs.
//
//   bench_request_read.exe [rounds]     (default 2000)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "function_call/function_call.h"
#include "function_call/local_api_calls.h"

namespace {

double now_us() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

template <class Read>
double median_us(int rounds, Read read) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const double start = now_us();
    read();
    samples.push_back(now_us() - start);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::string sql = "SELECT '" + std::string(64 * 1024, 'x') + "'";
  const struct {
    const char* name;
    std::string text;
  } messages[] = {
      {"keepalive", R"({"function":"keepalive","args":{},"callId":7})"},
      {"setEncryptedValue", R"({"function":"setEncryptedValue","args":{"key":"k","value":"secret"},"callId":8})"},
      {"execDbQuery 64 KB", R"({"function":"execDbQuery","args":{"sql":")" + sql + R"(","params":["a"]},"callId":9})"},
  };
  std::printf("  %-20s %12s %12s %8s\n", "message", "three us", "one pass us", "ratio");
  for (const auto& m : messages) {
    std::size_t sink = 0;
    const double three = median_us(rounds, [&] {
      sink += message_text_for_log(m.text).size();
      sink += read_function_call(m.text).has_value();
      sink += read_call_id(m.text).has_value();
    });
    const double one = median_us(rounds, [&] {
      const Request r = read_request(m.text);
      sink += r.log_text.size() + r.call.has_value() + r.call_id.has_value();
    });
    std::printf("  %-20s %12.2f %12.2f %8.2f%s\n", m.name, three, one, one / three, sink ? "" : " ");
  }
  return 0;
}
