#pragma once
#include <string_view>

// The reason phrase that the HTTP standard and the IANA status code registry give a status
// code, or "<unknown status code>" for a code without one.
std::string_view reason_phrase(unsigned status);
