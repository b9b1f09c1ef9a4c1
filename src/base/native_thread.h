#pragma once
// A thread the system starts and joins. std::thread's join was seen to fail under Wine with
// "No such process" for a thread never joined before (winpthreads lost it), which ends the
// program; waiting on the system's own thread handle cannot lose it.
#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/handles.h"

class NativeThread {
 public:
  NativeThread() = default;
  // Starts `body` on a new thread; joinable() tells whether the system started it.
  explicit NativeThread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    if (HANDLE h = CreateThread(nullptr, 0, &run, owned.get(), 0, nullptr)) {
      owned.release();  // the thread deletes it
      handle_ = unique_handle(h);
    }
  }
  NativeThread(NativeThread&&) noexcept = default;
  NativeThread& operator=(NativeThread&& other) noexcept {
    join();
    handle_ = std::move(other.handle_);
    return *this;
  }
  ~NativeThread() { join(); }

  bool joinable() const { return static_cast<bool>(handle_); }
  void join() {
    if (!handle_) return;
    WaitForSingleObject(handle_.get(), INFINITE);
    handle_.reset();
  }

 private:
  static DWORD WINAPI run(void* p) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(p));
    (*body)();
    return 0;
  }
  unique_handle handle_;
};
