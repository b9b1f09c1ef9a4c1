#pragma once
// Page frames from the browser host: JPEG (or PNG) bytes decoded with WIC into rows ready for
// a DIB, top row first.
#include <cstdint>
#include <span>
#include <vector>

#include "base/context_error.h"

struct DecodedFrame {
  int width = 0;
  int height = 0;
  // 24 (BGR) or 32 (BGRA): a JPEG stays in the decoder's own 24-bit form, since converting it
  // costs more than decoding it under Wine, and GDI paints either.
  int bits_per_pixel = 32;
  int stride = 0;  // bytes per row, a multiple of 4 as a DIB needs
  std::vector<std::uint8_t> pixels;  // stride * height
};

// Needs COM on the calling thread (see ensure_com_on_this_thread).
ContextResult<DecodedFrame> decode_frame_image(std::span<const std::uint8_t> bytes);

// Starts COM (apartment threaded) for the rest of the thread's life unless the thread has
// COM already, in whichever model.
void ensure_com_on_this_thread();
