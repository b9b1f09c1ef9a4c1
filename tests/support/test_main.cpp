// The main of every GoogleTest program. The closing line is printed only when the program got
// to its end with every test passed; the rig requires it, so a program that ended early (a
// crash that still exited 0, an exit() inside a test) does not count as passed.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <exception>

#include "test_main.h"

int main(int argc, char** argv) {
  // An exception that nothing catches ends the program through abort(), which leaves no stack;
  // raised as a crash instead, the rig's crash recorder writes where it was.
  std::set_terminate([] { RaiseException(0xE0000001, EXCEPTION_NONCONTINUABLE, 0, nullptr); });
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0) {
    std::printf("%s\n", kTestProgramPassedLine);
    std::fflush(stdout);
  }
  return result;
}
