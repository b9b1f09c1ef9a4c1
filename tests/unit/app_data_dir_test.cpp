/*
 * Checks how the client's data directory is resolved and created. An INI file beside the
 * executable may name the directory, environment references in that value are expanded under a
 * length limit, and without the file the roaming known folder is used. Each test builds an
 * AppDataSystem from the real one and swaps only the executable path or the known folders. It then
 * reads either the resolved path or the error text, whose prefix names the step that failed. The
 * last test covers joining the database file name onto a directory.
 */
#include <gtest/gtest.h>

#include "base/utf.h"
#include "test_support.h"
#include "win_helpers/app_data_dir.h"

namespace {

// Resolution as if the client ran from `dir`, with the system's real known folders unless
// the test breaks them.
AppDataSystem system_in(const std::wstring& dir) {
  // Keeps the real known folders and other calls and replaces only the executable path, so the
  // resolver looks for its INI file in the test's own temporary directory.
  AppDataSystem s = real_app_data_system();
  s.exe_path = [dir]() -> std::expected<std::wstring, std::string> { return dir + L"\\desktop-client.exe"; };
  return s;
}

std::string utf8(const std::wstring& w) { return utf16_to_utf8_lossy(w); }

std::wstring roaming_app_data() {
  const auto folders = real_app_data_system().known_folders();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; on failure the empty string also makes the caller's comparison fail.
  EXPECT_TRUE(folders.has_value());
  return folders ? folders->roaming_app_data : L"";
}

TEST(AppDataDir, WithoutIniFileUsesRoamingFolderAndCreatesNothingElse) {
  TempDir exe_dir;
  const auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The default is the roaming folder plus a fixed subfolder, and that folder is created; the last
  // check shows the resolver does not write an INI file of its own.
  EXPECT_EQ(*dir, utf8(roaming_app_data() + L"\\NorvaneWindowsClient"));
  EXPECT_TRUE(path_exists(utf8_to_utf16_lossy(*dir)));
  EXPECT_FALSE(path_exists(exe_dir.file(L"norvane-win.ini")));
}

TEST(AppDataDir, ConfiguredDirectoryWithEnvironmentReferenceIsExpandedAndCreated) {
  TempDir exe_dir, data;
  // The variable is set in this process's environment, which the expansion reads; it stays set for
  // the rest of the test run.
  SetEnvironmentVariableW(L"NORVANE_TEST_BASE", data.path().c_str());
  write_file(exe_dir.file(L"norvane-win.ini"),
             "[norvane-win]\napp-data-directory = %NORVANE_TEST_BASE%\\Client\\Data\n");
  const auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, utf8(data.path() + L"\\Client\\Data"));
  EXPECT_TRUE(path_exists(data.path() + L"\\Client\\Data"));
}

TEST(AppDataDir, UndefinedReferenceStaysAsWritten) {
  TempDir exe_dir, data;
  write_file(exe_dir.file(L"norvane-win.ini"),
             "[norvane-win]\napp-data-directory=" + utf8(data.path()) + "\\%NORVANE_UNDEFINED_VAR%\n");
  const auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // An unknown reference is neither an error nor removed: the text comes back exactly as written
  // after the data path.
  EXPECT_EQ(*dir, utf8(data.path()) + "\\%NORVANE_UNDEFINED_VAR%");
}

TEST(AppDataDir, EmptyValueSucceedsWithEmptyDirectory) {
  TempDir exe_dir;
  write_file(exe_dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=\n");
  const auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // An empty setting is accepted as it is rather than falling back to the roaming folder, and the
  // database then goes to the bare file name.
  EXPECT_EQ(*dir, "");
  EXPECT_EQ(join_db_path(*dir), "dat.db");
}

// Expansion gives at most 254 units; the test makes the value that long with a variable.
TEST(AppDataDir, ExpansionLimitIs254Units) {
  TempDir exe_dir;
  write_file(exe_dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=%NORVANE_LONG%\n");
  // Each value is exactly `units` long, made of the directory, a separator and padding; with a
  // 40-unit prefix, 254 needs 214 padding letters.
  const std::wstring prefix = exe_dir.path() + L"\\";
  for (const size_t units : {254u, 255u, 4000u}) {
    const std::wstring value = prefix + std::wstring(units - prefix.size(), L'd');
    SetEnvironmentVariableW(L"NORVANE_LONG", value.c_str());
    const auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
    // At 254 only a failure of directory creation, which comes after expansion, is allowed; at 255
    // and 4000 expansion itself must fail.
    if (units == 254) {
      // Creation may still refuse so long a name; the expansion itself must pass.
      if (!dir) EXPECT_EQ(dir.error().rfind("Failed to create directory '", 0), 0u) << dir.error();
      else EXPECT_EQ(*dir, utf8(value));
    } else {
      ASSERT_FALSE(dir.has_value()) << units;
      EXPECT_EQ(dir.error(), "Failed to expand environment variables.");
    }
  }
}

TEST(AppDataDir, DefaultDirectoryIsSubjectToTheLimitToo) {
  TempDir exe_dir;
  AppDataSystem s = system_in(exe_dir.path());
  // Only the second folder is long, 303 units before any subfolder is added, and the expansion
  // error shows that the default path passes through the same limit.
  s.known_folders = []() -> std::expected<KnownFolders, std::string> {
    return KnownFolders{L"C:\\p", L"C:\\" + std::wstring(300, L'r'), L"C:\\l"};
  };
  const auto dir = resolve_app_data_dir(s);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "Failed to expand environment variables.");
}

struct Failure {
  const char* name;
  std::string ini;         // written as norvane-win.ini unless empty
  bool ini_is_directory;
  const char* prefix;      // what the error text starts with
};

class AppDataDirFailure : public testing::TestWithParam<Failure> {};

TEST_P(AppDataDirFailure, GivesTheTextOfTheFailingStep) {
  TempDir exe_dir;
  const Failure& f = GetParam();
  // A directory at the INI path makes reading it fail; an empty `ini` writes no file at all.
  if (f.ini_is_directory) CreateDirectoryW(exe_dir.file(L"norvane-win.ini").c_str(), nullptr);
  else if (!f.ini.empty()) write_file(exe_dir.file(L"norvane-win.ini"), f.ini);
  const auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_FALSE(dir.has_value());
  // rfind at position 0 tests for a prefix; the next check needs more text after it, so every
  // error carries a reason beyond its prefix.
  EXPECT_EQ(dir.error().rfind(f.prefix, 0), 0u) << dir.error();
  EXPECT_GT(dir.error().size(), std::string_view(f.prefix).size()) << "the reason must follow";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppDataDirFailure,
    testing::Values(
        Failure{"indented_comment", "[norvane-win]\n  ; c\n", false, "Failed to load INI file: line 2, column 3: "},
        Failure{"comment_after_header", "[norvane-win] ;c\n", false, "Failed to load INI file: line 1, column 15: "},
        Failure{"utf16_file", std::string("\xFF\xFE[\0n\0]\0\n\0", 10), false, "Failed to load INI file: the file is not valid UTF-8"},
        Failure{"ini_is_a_directory", "", true, "Failed to load INI file: "},
        Failure{"binary_garbage", std::string("\x00\x01\xfe\xff\x80", 5), false, "Failed to load INI file: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppDataDir, FileWhereTheDirectoryShouldBe) {
  TempDir exe_dir;
  const std::wstring file = exe_dir.file(L"occupied");
  write_file(file, "x");
  write_file(exe_dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf8(file) + "\\sub\n");
  auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_FALSE(dir.has_value());
  // A path beneath an existing file and the file itself both fail at creation, and the text quotes
  // the full path followed by ": " and a reason.
  EXPECT_EQ(dir.error().rfind("Failed to create directory '" + utf8(file) + "\\sub': ", 0), 0u) << dir.error();

  write_file(exe_dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf8(file) + "\n");
  dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().rfind("Failed to create directory '" + utf8(file) + "': ", 0), 0u) << dir.error();
}

TEST(AppDataDir, KnownFolderFailureWinsOverAValidIniDirectory) {
  TempDir exe_dir, data;
  write_file(exe_dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf8(data.path()) + "\n");
  AppDataSystem s = system_in(exe_dir.path());
  // The known folders are fetched even when the INI file names a usable directory, and their
  // failure gives a fixed text without the reason "no".
  s.known_folders = []() -> std::expected<KnownFolders, std::string> { return std::unexpected("no"); };
  const auto dir = resolve_app_data_dir(s);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "Failed to get base directories");
}

TEST(AppDataDir, ExecutablePathFailures) {
  AppDataSystem s = real_app_data_system();
  s.exe_path = []() -> std::expected<std::wstring, std::string> { return std::unexpected("The system says no."); };
  EXPECT_EQ(resolve_app_data_dir(s).error(), "Failed to get path of executable: The system says no.");
  // A drive root has no parent directory, which is its own error with no reason appended.
  s.exe_path = []() -> std::expected<std::wstring, std::string> { return L"C:\\"; };
  EXPECT_EQ(resolve_app_data_dir(s).error(), "Failed to get parent directory of executable");
}

TEST(AppDataDir, VeryLongConfiguredValueIsAnErrorNotACrash) {
  TempDir exe_dir;
  // A 40000-character value ends in the same expansion error as any value over the limit.
  write_file(exe_dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + std::string(40000, 'x') + "\n");
  const auto dir = resolve_app_data_dir(system_in(exe_dir.path()));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "Failed to expand environment variables.");
}

TEST(DbPath, JoinsWithOneSeparator) {
  // A trailing separator of either kind is not doubled, and an empty directory gives the bare file
  // name.
  EXPECT_EQ(join_db_path("C:\\d"), "C:\\d\\dat.db");
  EXPECT_EQ(join_db_path("C:\\d\\"), "C:\\d\\dat.db");
  EXPECT_EQ(join_db_path("C:/d/"), "C:/d/dat.db");
  EXPECT_EQ(join_db_path(""), "dat.db");
}

}  // namespace
