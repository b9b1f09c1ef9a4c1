#pragma once
// The system's own texts for Win32 errors and HRESULTs: the one place that asks FormatMessageW.
#include <windows.h>

#include <string>

// The message the system (or `module`'s message table) has for the code, without trailing
// white space; empty where there is none.
std::string system_message(DWORD code, HMODULE module = nullptr);

// The system's message for a Win32 error or HRESULT, followed by " (os error N)";
// "Unknown error" stands for a missing message.
std::string system_error_text(DWORD code);
std::string last_error_text();

// "0x" and the 32 bits as eight upper-case hexadecimal digits: "0x80070002".
std::string hresult_hex(HRESULT hr);
// "HRESULT 0x80070002: <the system's text>".
std::string hresult_text(HRESULT hr);
