#pragma once
// Owners for system handles and buffers, from the moment they exist.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <utility>

class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  unique_handle(unique_handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  unique_handle& operator=(unique_handle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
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
