// Writes the page script as the client builds it into the file named by its argument, for the
// script's tests under Node.
#include <cstdio>

#include "function_call/local_api_script.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_local_api_script <file>\n", stderr);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(LOCAL_API_SCRIPT.data(), 1, LOCAL_API_SCRIPT.size(), out) == LOCAL_API_SCRIPT.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
