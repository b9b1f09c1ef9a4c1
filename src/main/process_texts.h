#pragma once
// Process-wide texts: AUTHOR, TASK_NAME and EXE_PATH exist before wmain runs; BUILD_ID and
// VERSION_STRING are made on first read.
#include <string>

inline constexpr const char* PRODUCT_NAME = "Norvane";
extern const std::string AUTHOR;
extern const std::string TASK_NAME;
extern const std::string EXE_PATH;

const std::string& BUILD_ID();
const std::string& VERSION_STRING();
