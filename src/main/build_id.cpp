/*
 * Turns a build stamp into the build identifier and the version text shown with it.
 */
#include "main/build_id.h"

#include "base/white_space.h"

std::string build_id_from_stamp(std::string_view stamp) {
  const std::string_view trimmed = trim_white_space(stamp);
  return trimmed.empty() ? "local-build" : std::string(trimmed);
}

std::string version_string_from_stamp(std::string_view stamp) {
  return build_id_from_stamp(stamp) + " (Windows)";
}
