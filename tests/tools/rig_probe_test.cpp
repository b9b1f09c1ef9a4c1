// A GoogleTest program for the rig's self-check; RIG_PROBE says how it ends:
//   pass           every test passes
//   fail           a test fails
//   exit-early     a test ends the program with exit code 0
//   crash          a test writes through a null pointer
//   crash-at-exit  every test passes, then the program crashes on its way out
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void write_through_null() { *static_cast<volatile int*>(nullptr) = 1; }

std::string probe() {
  const char* mode = std::getenv("RIG_PROBE");
  return mode ? mode : "";
}

TEST(RigProbe, EndsAsAsked) {
  const std::string mode = probe();
  if (mode == "fail") ADD_FAILURE() << "failing on purpose";
  if (mode == "exit-early") std::exit(0);
  if (mode == "crash") write_through_null();
  if (mode == "crash-at-exit") std::atexit(write_through_null);
  EXPECT_TRUE(mode == "pass" || mode == "crash-at-exit") << "unknown RIG_PROBE \"" << mode << "\"";
}

}  // namespace
