/*
 * Defines the process-wide texts. The three globals are built during static initialization, before
 * wmain, and EXE_PATH's build ends the process through fatal_exit if the executable's path cannot
 * be read or is not valid UTF-16. BUILD_ID and VERSION_STRING are parsed from the build stamp on
 * their first call.
 */
#include "main/process_texts.h"

#include "base/log.h"
#include "base/utf.h"
#include "main/build_id.h"
#include "system/exe_path.h"

extern const char BUILD_STAMP[];  // written by the build

namespace {

std::string build_exe_path() {
  const auto wide = current_exe_path();
  if (!wide) fatal_exit("cannot get the path of the executable: " + wide.error());
  auto text = utf16_to_utf8(*wide);
  if (!text) fatal_exit("the path of the executable is not valid Unicode");
  return std::move(*text);
}

}  // namespace

// Definition order is construction order: AUTHOR, TASK_NAME, EXE_PATH.
const std::string AUTHOR = std::string(PRODUCT_NAME) + " GmbH";
const std::string TASK_NAME = std::string(PRODUCT_NAME) + " " + "Desktop Client" + " Update";
const std::string EXE_PATH = build_exe_path();

// A function-local static is built once, on the first call, and the language makes that first
// build thread-safe.
const std::string& BUILD_ID() {
  static const std::string value = build_id_from_stamp(BUILD_STAMP);
  return value;
}

const std::string& VERSION_STRING() {
  static const std::string value = version_string_from_stamp(BUILD_STAMP);
  return value;
}
