// A process for tests to find by its path and end: it only waits, and gives up after a
// minute so a failed test leaves nothing behind for long.
#include <windows.h>

int main() {
  Sleep(60000);
  return 7;
}
