#pragma once
// Owners for system handles and buffers, from the moment they exist.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <utility>

// One owner for every kind of handle: Traits names the type, its empty value, which values
// are owned (some calls report failure with a value other than the empty one) and the close.
template <class Traits>
class unique_resource {
 public:
  using value_type = typename Traits::value_type;

  unique_resource() = default;
  explicit unique_resource(value_type v) : v_(Traits::owned(v) ? v : Traits::empty()) {}
  unique_resource(unique_resource&& o) noexcept : v_(o.release()) {}
  unique_resource& operator=(unique_resource&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  unique_resource(const unique_resource&) = delete;
  unique_resource& operator=(const unique_resource&) = delete;
  ~unique_resource() { reset(); }

  value_type get() const { return v_; }
  explicit operator bool() const { return Traits::owned(v_); }
  value_type release() { return std::exchange(v_, Traits::empty()); }
  void reset(value_type v = Traits::empty()) {
    if (Traits::owned(v_)) Traits::close(v_);
    v_ = Traits::owned(v) ? v : Traits::empty();
  }

 private:
  value_type v_ = Traits::empty();
};

// The plain case: empty is null, every other value is owned.
template <class T>
struct null_empty {
  using value_type = T;
  static T empty() { return nullptr; }
  static bool owned(T v) { return v != nullptr; }
};

// CreateFileW and a few others fail with INVALID_HANDLE_VALUE, the rest with null.
struct kernel_handle_traits : null_empty<HANDLE> {
  static bool owned(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct module_traits : null_empty<HMODULE> {
  static void close(HMODULE m) { FreeLibrary(m); }
};
struct menu_traits : null_empty<HMENU> {
  static void close(HMENU m) { DestroyMenu(m); }
};
struct icon_traits : null_empty<HICON> {
  static void close(HICON i) { DestroyIcon(i); }
};
struct hglobal_traits : null_empty<HGLOBAL> {
  static void close(HGLOBAL g) { GlobalFree(g); }
};

using unique_handle = unique_resource<kernel_handle_traits>;
using unique_module = unique_resource<module_traits>;
using unique_menu = unique_resource<menu_traits>;
using unique_icon = unique_resource<icon_traits>;
using unique_hglobal = unique_resource<hglobal_traits>;

// A window's device context, released to that window.
class window_dc {
 public:
  explicit window_dc(HWND window) : window_(window), dc_(GetDC(window)) {}
  window_dc(const window_dc&) = delete;
  window_dc& operator=(const window_dc&) = delete;
  ~window_dc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

struct co_task_mem_free {
  void operator()(void* p) const { CoTaskMemFree(p); }
};
template <class T>
using co_task_mem = std::unique_ptr<T, co_task_mem_free>;

struct local_free {
  void operator()(void* p) const { LocalFree(p); }
};
template <class T>
using local_mem = std::unique_ptr<T, local_free>;

struct process_heap_free {
  void operator()(void* p) const { HeapFree(GetProcessHeap(), 0, p); }
};
template <class T>
using process_heap_mem = std::unique_ptr<T, process_heap_free>;
