// Matching a process's executable path against the program's path.
#include <gtest/gtest.h>

#include "updater/exe_path_compare.h"

namespace {

// One table row. It holds two paths, the expected verdict of exe_paths_equal and a name that gtest
// uses as the test's suffix.
struct PathCase {
  const char* name;
  const wchar_t* a;
  const wchar_t* b;
  bool equal;
};

class ExePathsEqual : public testing::TestWithParam<PathCase> {};

// Each row is checked in both argument orders, so a comparison that depends on which path comes
// first fails here, tagged "symmetric".
TEST_P(ExePathsEqual, ComparesComponentByComponent) {
  const PathCase& c = GetParam();
  EXPECT_EQ(exe_paths_equal(c.a, c.b), c.equal);
  EXPECT_EQ(exe_paths_equal(c.b, c.a), c.equal) << "symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExePathsEqual,
    testing::Values(
        PathCase{"same", L"C:\\Program Files\\Norvane\\app.exe", L"C:\\Program Files\\Norvane\\app.exe", true},
        PathCase{"drive_letter_case", L"c:\\Program Files\\Norvane\\app.exe", L"C:\\Program Files\\Norvane\\app.exe", true},
        PathCase{"folder_case", L"C:\\program files\\Norvane\\app.exe", L"C:\\Program Files\\Norvane\\app.exe", false},
        PathCase{"file_case", L"C:\\Norvane\\App.exe", L"C:\\Norvane\\app.exe", false},
        PathCase{"doubled_separator", L"C:\\Norvane\\\\app.exe", L"C:\\Norvane\\app.exe", true},
        PathCase{"trailing_separator", L"C:\\Norvane\\app.exe\\", L"C:\\Norvane\\app.exe", true},
        PathCase{"forward_slashes", L"C:/Norvane/app.exe", L"C:\\Norvane\\app.exe", true},
        PathCase{"dot_component", L"C:\\Norvane\\.\\app.exe", L"C:\\Norvane\\app.exe", true},
        PathCase{"dot_dot_not_resolved", L"C:\\Norvane\\bin\\..\\app.exe", L"C:\\Norvane\\app.exe", false},
        PathCase{"other_drive", L"D:\\Norvane\\app.exe", L"C:\\Norvane\\app.exe", false},
        PathCase{"drive_relative_is_not_rooted", L"C:Norvane\\app.exe", L"C:\\Norvane\\app.exe", false},
        PathCase{"verbatim_never_equals_plain", L"\\\\?\\C:\\Norvane\\app.exe", L"C:\\Norvane\\app.exe", false},
        PathCase{"verbatim_drive_letter_case", L"\\\\?\\c:\\Norvane\\app.exe", L"\\\\?\\C:\\Norvane\\app.exe", true},
        PathCase{"unc_same", L"\\\\server\\share\\Norvane\\app.exe", L"//server/share/Norvane/app.exe", true},
        PathCase{"unc_server_case", L"\\\\Server\\share\\app.exe", L"\\\\server\\share\\app.exe", false},
        PathCase{"unc_share_differs", L"\\\\server\\other\\app.exe", L"\\\\server\\share\\app.exe", false},
        PathCase{"unc_is_not_a_rooted_path", L"\\\\server\\share\\app.exe", L"\\server\\share\\app.exe", false},
        PathCase{"verbatim_unc_never_equals_unc", L"\\\\?\\UNC\\server\\share\\app.exe", L"\\\\server\\share\\app.exe", false},
        PathCase{"device_namespace", L"\\\\.\\C:\\app.exe", L"C:\\app.exe", false},
        PathCase{"empty", L"", L"", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
