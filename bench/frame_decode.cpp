// One page frame decoded again and again by the client's JPEG decoder (FrameDecoder::decode)
// and by WIC (FrameDecoder::decode_wic, what decoded every frame before), the same bytes,
// the two interleaved so a load that comes and goes hits both alike.
//
//   bench_frame_decode.exe FRAME_FILE [count]    (default 60 decodes each, after 5 warm-up)
//
// Prints "frame WxH bytes N", then "ours median ms", "ours p95 ms", "wic median ms",
// "wic p95 ms", "mean difference" (per channel, the two pictures' average distance) and
// "fresh buffer median ms": what making a new frame's pixels alone costs (each decode does).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "webview2/frame_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;
volatile std::uint32_t sink;  // keeps the fresh buffer from being optimised away

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_frame_decode: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const wchar_t* path) {
  FILE* f = _wfopen(path, L"rb");
  if (!f) die("cannot open the frame file");
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) die("usage: bench_frame_decode FRAME_FILE [count]");
  const int count = argc > 2 ? std::max(1, _wtoi(argv[2])) : 60;
  const auto bytes = read_file(argv[1]);
  FrameDecoder decoder;
  using Decode = ContextResult<DecodedFrame> (FrameDecoder::*)(std::span<const std::uint8_t>);
  const auto timed = [&](Decode decode, std::vector<double>* into) {
    const auto start = Clock::now();
    auto frame = (decoder.*decode)(bytes);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!frame) die(frame.error().outermost());
    if (into) into->push_back(ms);
    return std::move(*frame);
  };
  const DecodedFrame ours = timed(&FrameDecoder::decode, nullptr);
  const DecodedFrame wic = timed(&FrameDecoder::decode_wic, nullptr);
  if (ours.width != wic.width || ours.height != wic.height) die("the two decoders disagree on the size");
  long long total = 0;
  for (size_t i = 0; i < ours.pixels.size(); ++i)
    for (int shift : {0, 8, 16})
      total += std::abs(static_cast<int>((ours.pixels[i] >> shift) & 0xFF) - static_cast<int>((wic.pixels[i] >> shift) & 0xFF));
  for (int i = 0; i < 4; ++i) {
    timed(&FrameDecoder::decode, nullptr);
    timed(&FrameDecoder::decode_wic, nullptr);
  }
  std::vector<double> ours_ms, wic_ms, buffer_ms;
  for (int i = 0; i < count; ++i) {
    {
      const auto start = Clock::now();
      std::vector<std::uint32_t> pixels(ours.pixels.size());
      sink = pixels[pixels.size() / 2];
      buffer_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (i % 2) {
      timed(&FrameDecoder::decode, &ours_ms);
      timed(&FrameDecoder::decode_wic, &wic_ms);
    } else {
      timed(&FrameDecoder::decode_wic, &wic_ms);
      timed(&FrameDecoder::decode, &ours_ms);
    }
  }
  std::printf("frame %dx%d bytes %zu\n", ours.width, ours.height, bytes.size());
  std::printf("ours median ms %.2f\nours p95 ms %.2f\n", percentile(ours_ms, 0.5), percentile(ours_ms, 0.95));
  std::printf("wic median ms %.2f\nwic p95 ms %.2f\n", percentile(wic_ms, 0.5), percentile(wic_ms, 0.95));
  std::printf("fresh buffer median ms %.2f\n", percentile(buffer_ms, 0.5));
  std::printf("mean difference %.2f\n", static_cast<double>(total) / (static_cast<double>(ours.pixels.size()) * 3));
  return 0;
}
