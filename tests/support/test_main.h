#pragma once
// The line the GoogleTest main prints last when every test passed; tests/tools/rig_run.sh
// looks for it (keep the two the same).
inline constexpr char kTestProgramPassedLine[] = "=== test program reached its end: all tests passed ===";
