#pragma once
// Page frames from the browser host: JPEG bytes decoded with libjpeg-turbo (SIMD; several
// times faster than WIC under Wine), anything else (PNG) with WIC, into 32-bit pixels ready
// for a DIB, top row first.
#include <windows.h>
#include <wincodec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "base/com_ptr.h"
#include "base/context_error.h"

// Frame pixels live in a few recycled blocks: each frame replaces the one before it many
// times a second, and under Wine every fresh 4 MB block pays all its page faults again
// (measured: more than the JPEG decode itself). Any thread may take or give a block.
void* take_frame_block(std::size_t bytes);
void give_frame_block(void* block, std::size_t bytes) noexcept;

template <class T>
struct FrameAllocator {
  using value_type = T;
  FrameAllocator() = default;
  template <class U>
  FrameAllocator(const FrameAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(take_frame_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { give_frame_block(p, n * sizeof(T)); }
  // resize() leaves new pixels as they are: the decoders write every one of them.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const FrameAllocator&, const FrameAllocator&) { return true; }
};

using FramePixels = std::vector<std::uint32_t, FrameAllocator<std::uint32_t>>;

struct DecodedFrame {
  int width = 0;
  int height = 0;
  FramePixels pixels;  // width * height, BGRA (BGRX with X = 0xFF for JPEG)
};

// COM and the imaging factory of the thread that made it, for as long as it lives: owned by
// that thread's own scope (a thread_local one is torn down after the thread's runtime data
// and crashed the thread at its end). Likewise the JPEG decompressor. One thread only.
class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  ContextResult<DecodedFrame> decode(std::span<const std::uint8_t> bytes);
  // WIC alone, whatever the format: what decode() uses for all but JPEG, and the reference
  // that tests and the benchmark hold the JPEG decoder against.
  ContextResult<DecodedFrame> decode_wic(std::span<const std::uint8_t> bytes);

 private:
  struct JpegFree {
    void operator()(void* handle) const;
  };
  ContextResult<DecodedFrame> decode_jpeg(std::span<const std::uint8_t> bytes);

  bool com_started_ = false;
  com_ptr<IWICImagingFactory> factory_;
  std::unique_ptr<void, JpegFree> jpeg_;  // a TurboJPEG decompressor, made at the first JPEG
};
