#pragma once
// The command texts of the update road, as the console and the installer receive them.
#include <string>
#include <string_view>

// Console title of the restarter; the listener searches the window that bears it.
inline constexpr std::wstring_view RESTARTER_TITLE = L"norvane-update-controller";

// The restarter: titles its console, waits while "updater.lock" exists in its working
// directory, then starts the program by its file name and ends. The name is not in the text:
// cmd expands %NAME% even inside quotes, and the loop's %i, so a name holding a % would change.
// It comes from the variable RESTARTER_PROGRAM_VARIABLE of the console's environment through
// delayed expansion (cmd's /V:ON), whose value cmd reads as it stands, after everything else.
std::wstring restarter_command();
inline constexpr std::wstring_view RESTARTER_PROGRAM_VARIABLE = L"NORVANE_RESTARTER_PROGRAM";
// cmd's switches for the restarter: delayed expansion on, then the command text.
inline constexpr std::wstring_view RESTARTER_CMD_SWITCHES = L"/V:ON /c";

// Deletes the updater copy from the console's working directory once the updater has ended.
std::wstring updater_deletion_command();

// The whole command line of `cmd` running one command text: the program's path in quotes,
// the switch, then the text between double quotes as cmd expects it (cmd strips the outer
// quotes and runs the rest unchanged, so the text itself is not escaped).
std::wstring cmd_command_line(std::wstring_view cmd_path, std::wstring_view command_switch, std::wstring_view text);

// msiexec installing the package silently, without a restart.
std::wstring msiexec_command_line(std::wstring_view msiexec_path, std::wstring_view msi_path);
