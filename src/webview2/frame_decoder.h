#pragma once
// Page frames from the browser host: JPEG bytes decoded with libjpeg-turbo (SIMD; several
// times faster than WIC under Wine), anything else (PNG) with WIC, into 32-bit pixels ready
// for a DIB, top row first.
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/com_ptr.h"
#include "base/context_error.h"

struct DecodedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height, BGRA (BGRX with X = 0xFF for JPEG)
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
