// Stands in for the client's `hardware-hash` child where a test needs what the client never
// does: much output on standard error before standard output, or a given exit code.
// HASH_DOUBLE_ERR_BYTES: that many bytes to standard error first; HASH_DOUBLE_OUT: text for
// standard output; HASH_DOUBLE_EXIT: the exit code in decimal.
#include <windows.h>

#include <string>

namespace {

std::string variable(const char* name) {
  char buffer[4096];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

void write_all(DWORD which, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left) {
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(which), p, static_cast<DWORD>(left), &written, nullptr)) return;
    p += written;
    left -= written;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string err_bytes = variable("HASH_DOUBLE_ERR_BYTES");
  if (!err_bytes.empty()) write_all(STD_ERROR_HANDLE, std::string(std::stoul(err_bytes), 'e'));
  write_all(STD_OUTPUT_HANDLE, variable("HASH_DOUBLE_OUT"));
  const std::string code = variable("HASH_DOUBLE_EXIT");
  ExitProcess(code.empty() ? 0 : static_cast<UINT>(std::stoul(code)));
}
