// Keeps the tests' Wine desktop up for the whole run. Wine ends its desktop process about a
// second after the last program that used the desktop has ended; the next program that needs
// a window then starts a new one, which keeps that program's standard error open for as long
// as it lives. Under ctest that is the test's output pipe: the test ends, but ctest waits for
// the pipe, while any other test still uses the desktop, until its time-out. Started before
// the tests, this program brings the desktop up with its own (closed) output and uses it
// until the environment's wineserver ends it.
#include <windows.h>

int main() {
  // Asking for the desktop window starts the desktop process and waits until it is up.
  if (!GetDesktopWindow()) return 1;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &written, nullptr);  // the script waits for this line
  for (;;) Sleep(INFINITE);
}
