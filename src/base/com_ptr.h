/*
 * Move-only owners that release exactly once. com_ptr calls Release, unique_bstr frees with
 * SysFreeString and unique_variant clears with VariantClear. None of them can be copied, so each
 * resource has a single owner.
 */
#pragma once
// Owners for COM interface pointers, BSTRs and VARIANTs (link oleaut32 for the latter two).
#include <windows.h>
#include <oleauto.h>

#include <string_view>
#include <utility>

template <class T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  com_ptr& operator=(com_ptr&& o) noexcept {
    // Without this check, a self-move would reset first and then take back a null, losing the held
    // reference.
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  ~com_ptr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: releases what is held and gives the slot to fill.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    // p_ is cleared before Release runs, so a reset re-entered from Release finds nothing to
    // release.
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

class unique_bstr {
 public:
  // The length is passed, so embedded NULs are kept. An allocation failure leaves b_ null, which
  // operator bool shows.
  explicit unique_bstr(std::wstring_view text)
      : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  unique_bstr(const unique_bstr&) = delete;
  unique_bstr& operator=(const unique_bstr&) = delete;
  ~unique_bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }
  explicit operator bool() const { return b_ != nullptr; }

 private:
  BSTR b_;
};

class unique_variant {
 public:
  // VariantInit sets VT_EMPTY, so VariantClear in the destructor is valid even if the VARIANT was
  // never filled.
  unique_variant() { VariantInit(&v_); }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;
  ~unique_variant() { VariantClear(&v_); }
  VARIANT* get() { return &v_; }
  const VARIANT& operator*() const { return v_; }

 private:
  VARIANT v_;
};
