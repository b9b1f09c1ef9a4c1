#pragma once
// Settings fixed when the program is built.

// The service's HTTPS host: start pages, the only origin the local API serves, updates.
inline constexpr const char* SERVICE_HOST = NORVANE_SERVICE_HOST;
inline constexpr const wchar_t* SERVICE_HOST_W = L"" NORVANE_SERVICE_HOST;
