// The user-interface start when something it needs is missing: the boxes it shows and how
// the process ends. No browser host runs here.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "test_support.h"
#include "ui_probe.h"

namespace {

// box stays empty if no message box appeared within 30 s. tray_while_box records whether the tray
// window existed when the box was found.
struct Seen {
  std::optional<MessageBoxSeen> box;
  bool tray_while_box = false;
  ProcessResult result;
};

// Starts the client from `dir`, waits for its message box, notes it, presses OK.
Seen start_and_answer_box(const TempDir& dir, std::vector<std::wstring> args = {}) {
  const std::wstring exe = dir.file(L"desktop-client.exe");
  CopyFileW(client_exe().c_str(), exe.c_str(), FALSE);
  ProcessOptions o;
  // NORVANE_BROWSER_HOST is given no value for the child, so no browser host is named.
  o.env = {{L"NORVANE_BROWSER_HOST", std::nullopt}};
  ChildProcess child(exe, args, o);
  Seen seen;
  // Found as soon as it exists; its caption and text come a moment later.
  wait_until([&] { return (seen.box = find_message_box(child.pid())) && !seen.box->caption.empty() && !seen.box->text.empty(); }, 30000);
  if (seen.box) {
    seen.tray_while_box = tray_window_of(child.pid()) != nullptr;
    // OK is pressed only when a box was found. The process is waited on for 20 s either way.
    press_ok(seen.box->window);
  }
  seen.result = child.wait(20000);
  return seen;
}

TEST(ClientStart, WithoutBrowserRuntimeTheWindowFailsWithErrorBoxAndExitCode1) {
  // Runs twice, with no arguments and with "silent". Both starts must show the same error box and
  // end with code 1.
  for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{}, {L"silent"}}) {
    TempDir dir;
    write_file(dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(dir.file(L"data")) + "\n");
    const Seen seen = start_and_answer_box(dir, args);
    ASSERT_TRUE(seen.box.has_value());
    EXPECT_EQ(seen.box->caption, L"Error");
    // rfind with position 0 returns 0 only when the text starts with the given prefix.
    EXPECT_EQ(seen.box->text.rfind(L"Creating WebView2 Environment failed: HRESULT 0x", 0), 0u) << seen.box->text;
    EXPECT_FALSE(seen.result.timed_out);
    EXPECT_EQ(seen.result.exit_code, 1u);
  }
}

TEST(ClientStart, UnusableDatabasePathShowsFehlerBoxAndEndsWithExitCode0) {
  TempDir dir;
  // A plain file sits where the data folder should be, so creating that directory fails.
  const std::wstring occupied = dir.file(L"occupied");
  write_file(occupied, "a file, not a folder");
  write_file(dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(occupied) + "\n");
  const Seen seen = start_and_answer_box(dir);
  ASSERT_TRUE(seen.box.has_value());
  EXPECT_EQ(seen.box->caption, L"Fehler");
  // The message shows an empty database path, because the failure happens while creating the
  // folder, before a database path is reported.
  const std::wstring expected_start = L"Failed to open database with path '': Failed to create directory '" + occupied + L"': ";
  EXPECT_EQ(seen.box->text.rfind(expected_start, 0), 0u) << seen.box->text;
  EXPECT_TRUE(seen.tray_while_box) << "the tray icon comes before the database";
  EXPECT_FALSE(seen.result.timed_out);
  EXPECT_EQ(seen.result.exit_code, 0u);
  // The missing timer message on standard output shows that the start ended before any window was
  // made.
  EXPECT_EQ(seen.result.out.find("Successfully set reload check timer"), std::string::npos) << "no window was made";
}

TEST(ClientStart, DatabaseThatSqliteCannotOpenNamesThePathAndSqlitesError) {
  TempDir dir;
  CreateDirectoryW(dir.file(L"data").c_str(), nullptr);
  // A folder named like the database file makes SQLite's open fail, and the box must name that
  // full path.
  CreateDirectoryW(dir.file(L"data\\dat.db").c_str(), nullptr);  // a folder where the file should be
  write_file(dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(dir.file(L"data")) + "\n");
  const Seen seen = start_and_answer_box(dir);
  ASSERT_TRUE(seen.box.has_value());
  EXPECT_EQ(seen.box->caption, L"Fehler");
  EXPECT_EQ(seen.box->text.rfind(L"Failed to open database with path '" + dir.file(L"data\\dat.db") + L"': ", 0), 0u)
      << seen.box->text;
  EXPECT_NE(seen.box->text.find(L"(code "), std::wstring::npos) << seen.box->text;
  EXPECT_EQ(seen.result.exit_code, 0u);
}

}  // namespace
