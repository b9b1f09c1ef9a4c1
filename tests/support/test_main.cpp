// The main of every GoogleTest program. The closing line is printed only when the program got
// to its end with every test passed; the rig requires it, so a program that ended early (a
// crash that still exited 0, an exit() inside a test) does not count as passed.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_main.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0) {
    std::printf("%s\n", kTestProgramPassedLine);
    std::fflush(stdout);
  }
  return result;
}
