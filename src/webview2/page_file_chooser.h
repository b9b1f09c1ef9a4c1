#pragma once
// A page's file chooser (<input type=file>) as the person sees it: the system's open-file
// dialog, owned by the page's window. Only what the person chooses there reaches the page.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The dialog's filter for an input's accept attribute (".txt,.csv" offers "*.txt;*.csv"
// first); pairs of texts, each NUL-terminated, the whole ended by one more NUL.
std::wstring open_file_filter(const std::wstring& accept);

// The full paths in a multiple-selection buffer: one full path, or a folder followed by the
// names in it, each NUL-terminated, ended by an empty one.
std::vector<std::wstring> files_of_selection(const std::wstring& buffer);

// Shows the dialog and waits for the person (the thread's messages keep being handled); the
// chosen files, or nothing when the person cancelled.
std::optional<std::vector<std::wstring>> show_open_file_dialog(HWND owner, bool multiple, const std::wstring& accept);
