#pragma once
#include <string>

// A random version-4 UUID in lower-case hyphenated form (36 characters), from the system's
// random source.
std::wstring new_uuid_v4_text();
std::string format_uuid_v4(const unsigned char (&random16)[16]);
