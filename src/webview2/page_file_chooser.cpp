/*
 * Prepares the open-file dialog and reads its result. open_file_filter turns an accept list into a
 * filter string. show_open_file_dialog runs GetOpenFileNameW with a 64K-unit buffer, and
 * files_of_selection splits what the dialog wrote into full paths.
 */
#include "webview2/page_file_chooser.h"

#include <commdlg.h>

std::wstring open_file_filter(const std::wstring& accept) {
  std::wstring patterns;
  size_t at = 0;
  // The <= visits a trailing empty piece too. Example: ".txt, image/png,.csv" gives "*.txt;*.csv",
  // and the MIME type drops out.
  while (at <= accept.size()) {
    size_t end = accept.find(L',', at);
    if (end == std::wstring::npos) end = accept.size();
    std::wstring kind = accept.substr(at, end - at);
    kind.erase(0, kind.find_first_not_of(L" \t"));
    // For an all-blank piece find_last_not_of gives npos, and npos + 1 is 0, so the piece becomes
    // empty.
    kind.erase(kind.find_last_not_of(L" \t") + 1);
    // Extensions only: a MIME type has no pattern of its own here.
    const bool extension = kind.size() > 1 && kind[0] == L'.' && kind.find_first_of(L"*?;\\/") == std::wstring::npos;
    if (extension) patterns += (patterns.empty() ? L"*" : L";*") + kind;
    at = end + 1;
  }
  std::wstring filter;
  // The embedded NULs separate the description from the pattern; c_str supplies the final NUL that
  // ends the list.
  if (!patterns.empty()) filter += L"Accepted files (" + patterns + L")" + L'\0' + patterns + L'\0';
  filter += std::wstring(L"All files (*.*)") + L'\0' + L"*.*" + L'\0';
  return filter;
}

std::vector<std::wstring> files_of_selection(const std::wstring& buffer) {
  std::vector<std::wstring> parts;
  for (size_t at = 0; at < buffer.size();) {
    const size_t end = buffer.find(L'\0', at);
    const std::wstring part = buffer.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    // An empty piece is the terminator after the last name, or the zero fill of the unused buffer.
    if (part.empty()) break;
    parts.push_back(part);
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  // One piece is a single full path; more means a folder and then names. Example: "C:\a", "x.txt",
  // "y.txt" gives C:\a\x.txt and C:\a\y.txt.
  if (parts.size() <= 1) return parts;
  std::wstring folder = parts[0];
  if (folder.back() != L'\\') folder += L'\\';
  std::vector<std::wstring> files;
  for (size_t i = 1; i < parts.size(); ++i) files.push_back(folder + parts[i]);
  return files;
}

std::optional<std::vector<std::wstring>> show_open_file_dialog(HWND owner, bool multiple, const std::wstring& accept) {
  const std::wstring filter = open_file_filter(accept);
  std::wstring buffer(64 * 1024, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = IsWindow(owner) ? owner : nullptr;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  // OFN_NOCHANGEDIR leaves the process's current directory as it was, the directory host_path_of
  // resolves relative paths against.
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
              (multiple ? OFN_ALLOWMULTISELECT : 0);
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;  // cancelled, or the dialog failed
  return files_of_selection(buffer);
}
