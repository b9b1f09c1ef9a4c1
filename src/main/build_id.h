#pragma once
#include <string>
#include <string_view>

// The stamp with Unicode white space removed at both ends, or "local-build" when empty.
std::string build_id_from_stamp(std::string_view stamp);
// build_id_from_stamp(stamp) + " (Windows)".
std::string version_string_from_stamp(std::string_view stamp);
