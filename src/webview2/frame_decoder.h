#pragma once
// Page frames from the browser host: JPEG (or PNG) bytes decoded with WIC into 32-bit pixels
// ready for a DIB, top row first.
#include <cstdint>
#include <span>
#include <vector>

#include "base/context_error.h"

struct DecodedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height, BGRA (BGRX for JPEG)
};

// Needs COM on the calling thread (see ensure_com_on_this_thread).
ContextResult<DecodedFrame> decode_frame_image(std::span<const std::uint8_t> bytes);

// Starts COM (apartment threaded) for the rest of the thread's life unless the thread has
// COM already, in whichever model.
void ensure_com_on_this_thread();
