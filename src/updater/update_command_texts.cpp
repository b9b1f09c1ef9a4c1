/*
 * Builds the command texts for cmd and msiexec by plain concatenation. quote_command_argument
 * wraps the program and package paths, while the restarter and deletion texts use fixed file names
 * that resolve against the console's working directory.
 */
#include "updater/update_command_texts.h"

#include "system/process_runner.h"

std::wstring restarter_command() {
  return L"title " + std::wstring(RESTARTER_TITLE) + L" & FOR /L %i IN () DO (IF EXIST " + L"updater.lock" +
         L" (timeout /t 1 >nul) ELSE (\"!" + std::wstring(RESTARTER_PROGRAM_VARIABLE) + L"!\" & exit /B))";
}

std::wstring updater_deletion_command() { return L"timeout /t 3 >nul & del " + std::wstring(L"updater.exe"); }

std::wstring cmd_command_line(std::wstring_view cmd_path, std::wstring_view command_switch, std::wstring_view text) {
  return quote_command_argument(cmd_path) + L" " + std::wstring(command_switch) + L" \"" + std::wstring(text) + L"\"";
}

std::wstring msiexec_command_line(std::wstring_view msiexec_path, std::wstring_view msi_path) {
  return quote_command_argument(msiexec_path) + L" /i " + quote_command_argument(msi_path) + L" /qn /norestart";
}
