#include "function_call/local_api_script.h"

namespace {
constexpr std::string_view VERSION_PLACEHOLDER = "VERION_TO_REPLACE_HERE";
}

std::string injected_script(std::string_view version_string) {
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = LOCAL_API_SCRIPT.find(VERSION_PLACEHOLDER, pos)) != std::string_view::npos;
       pos = at + VERSION_PLACEHOLDER.size()) {
    out.append(LOCAL_API_SCRIPT.substr(pos, at - pos));
    out.append(version_string);
  }
  out.append(LOCAL_API_SCRIPT.substr(pos));
  return out;
}
