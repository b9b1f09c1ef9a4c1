#pragma once
// The page script that defines window.norvanelocalapi in every document.
#include <string>
#include <string_view>

// The script as built into the program, its methods and secret fields from the call table,
// with the version placeholder in place.
extern const std::string LOCAL_API_SCRIPT;

// The script to inject: every occurrence of the placeholder replaced by version_string,
// inserted verbatim.
std::string injected_script(std::string_view version_string);
