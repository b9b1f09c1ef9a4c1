#pragma once
// Page frames from the browser host: JPEG (or PNG) bytes decoded with WIC into 32-bit pixels
// ready for a DIB, top row first.
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/com_ptr.h"
#include "base/context_error.h"

struct DecodedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height, BGRA (BGRX for JPEG)
};

// COM and the imaging factory of the thread that made it, for as long as it lives: owned by
// that thread's own scope (a thread_local one is torn down after the thread's runtime data
// and crashed the thread at its end). One thread only.
class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  ContextResult<DecodedFrame> decode(std::span<const std::uint8_t> bytes);

 private:
  bool com_started_ = false;
  com_ptr<IWICImagingFactory> factory_;
};
