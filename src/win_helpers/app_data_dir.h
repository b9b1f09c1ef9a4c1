#pragma once
// The app-data directory (database and browser user data) and the database path in it.
#include <expected>
#include <functional>
#include <string>

using AppDataDir = std::expected<std::string, std::string>;  // directory, or the error text

struct KnownFolders {
  std::wstring profile, roaming_app_data, local_app_data;
};

// What resolution asks of the system; tests give another executable path or folders.
struct AppDataSystem {
  std::function<std::expected<std::wstring, std::string>()> exe_path;  // error: system text
  std::function<std::expected<KnownFolders, std::string>()> known_folders;
};
AppDataSystem real_app_data_system();

AppDataDir resolve_app_data_dir(const AppDataSystem& system);
AppDataDir resolve_app_data_dir();

// The process-wide value, resolved on first use (thread-safe), then fixed for the process.
const AppDataDir& app_data_dir();

// `dir` joined with "dat.db"; an empty directory gives "dat.db".
std::string join_db_path(const std::string& dir);
// The database path, logged as "ProgramDataFolder: ..." on every successful call.
AppDataDir get_db_path();

// Creates `dir` and its missing parents; empty counts as done. Error: the system's code.
std::expected<void, unsigned long> create_dir_all(const std::wstring& dir);
