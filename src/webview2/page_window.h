#pragma once
// A window of its own for a page that a page opened (window.open, a link with
// target=_blank), as the runtime shows one by default: the page painted in it, with its input,
// sized with the window, closed with it (and when the page closes itself). It is an ordinary
// browser page: none of the client's scripts or message handlers reach it.
#include <memory>
#include <string>

struct HostConnection;

// Shows the host's controller `controller` in a new top-level window titled `source`.
void open_page_window(const std::shared_ptr<HostConnection>& connection, long long controller, const std::wstring& source);

// The class of those windows (for finding them).
inline constexpr wchar_t kPageWindowClass[] = L"NorvanePageWindow";
