#include "webview2/frame_decoder.h"

#include <windows.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/com_ptr.h"

namespace {

// The host never sends frames larger than a window; this bounds what a broken one costs.
constexpr unsigned kMaxSide = 16384;

// One spare block per page on the screen (two windows) is enough for the steady flow: the
// decoder fills one while the window shows the other. Blocks larger than any real window
// frame go back at once, so a broken frame does not keep its memory.
constexpr size_t kSpareBlocks = 2;
constexpr size_t kLargestSpare = size_t{4096} * 2160 * 4;

struct SpareBlock {
  void* block;
  size_t bytes;
};

struct SpareBlocks {
  std::mutex mutex;
  std::vector<SpareBlock> blocks;  // never more than kSpareBlocks
};

// Never destroyed: frames may be freed by other static objects' destructors at exit.
SpareBlocks& spare_blocks() {
  static auto* spares = new SpareBlocks;
  return *spares;
}

ContextError hresult_error(const char* call, HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return context_error(std::string(call) + " failed: " + text);
}

ContextResult<DecodedFrame> blank_frame(unsigned width, unsigned height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return std::unexpected(context_error("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                                         " is out of range"));
  DecodedFrame out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  try {
    out.pixels.resize(static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(context_error("no memory for a frame of " + std::to_string(width) + "x" +
                                         std::to_string(height)));
  }
  return out;
}

ContextResult<DecodedFrame> sized_frame(IWICBitmapSource* source, const char* call) {
  UINT width = 0, height = 0;
  const HRESULT hr = source->GetSize(&width, &height);
  if (FAILED(hr)) return std::unexpected(hresult_error((std::string(call) + "::GetSize").c_str(), hr));
  return blank_frame(width, height);
}

ContextResult<DecodedFrame> copy_32bpp(IWICBitmapSource* source, const char* call) {
  auto out = sized_frame(source, call);
  if (!out) return out;
  const HRESULT hr = source->CopyPixels(nullptr, static_cast<UINT>(out->width) * 4,
                                        static_cast<UINT>(out->pixels.size() * 4),
                                        reinterpret_cast<BYTE*>(out->pixels.data()));
  if (FAILED(hr)) return std::unexpected(hresult_error((std::string(call) + "::CopyPixels").c_str(), hr));
  return out;
}

// JPEG decodes to 24-bit rows. Widening them here costs a fraction of WIC's own format
// converter under Wine, and GDI paints 32-bit rows about twice as fast as 24-bit ones.
ContextResult<DecodedFrame> copy_24bpp(IWICBitmapSource* source, const char* call) {
  auto out = sized_frame(source, call);
  if (!out) return out;
  const size_t width = static_cast<size_t>(out->width);
  const UINT stride = static_cast<UINT>(width * 3);
  std::vector<BYTE> rows(stride * static_cast<size_t>(out->height));
  const HRESULT hr = source->CopyPixels(nullptr, stride, static_cast<UINT>(rows.size()), rows.data());
  if (FAILED(hr)) return std::unexpected(hresult_error((std::string(call) + "::CopyPixels").c_str(), hr));
  const BYTE* from = rows.data();
  for (std::uint32_t& pixel : out->pixels) {
    pixel = from[0] | (std::uint32_t{from[1]} << 8) | (std::uint32_t{from[2]} << 16) | 0xFF000000u;
    from += 3;
  }
  return out;
}

// The decoders take 32-bit lengths; no real frame comes near them.
std::optional<ContextError> unusable(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return context_error("the frame has no bytes");
  if (bytes.size() > UINT_MAX) return context_error("the frame has " + std::to_string(bytes.size()) + " bytes, too many");
  return std::nullopt;
}

bool is_jpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace

void* take_frame_block(size_t bytes) {
  auto& spares = spare_blocks();
  {
    std::lock_guard lock(spares.mutex);
    // The newest first: its pages are the likeliest to be still in the caches.
    const auto found = std::find_if(spares.blocks.rbegin(), spares.blocks.rend(),
                                    [&](const SpareBlock& b) { return b.bytes == bytes; });
    if (found != spares.blocks.rend()) {
      void* block = found->block;
      spares.blocks.erase(std::next(found).base());
      return block;
    }
  }
  return ::operator new(bytes);
}

void give_frame_block(void* block, size_t bytes) noexcept {
  if (!block) return;
  auto& spares = spare_blocks();
  if (bytes <= kLargestSpare) {
    std::lock_guard lock(spares.mutex);
    if (spares.blocks.size() < kSpareBlocks) {
      spares.blocks.push_back({block, bytes});
      return;
    }
    // The oldest spare is the likeliest to be of a size no longer shown.
    std::swap(block, spares.blocks.front().block);
    std::swap(bytes, spares.blocks.front().bytes);
    std::rotate(spares.blocks.begin(), spares.blocks.begin() + 1, spares.blocks.end());
  }
  ::operator delete(block);
}

FrameDecoder::FrameDecoder() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE: this thread had COM already, and it must be ended once more; RPC_E_CHANGED_MODE:
  // the thread is in the other model, which WIC serves just as well.
  com_started_ = SUCCEEDED(hr);
}

FrameDecoder::~FrameDecoder() {
  factory_.reset();  // before COM ends on this thread
  if (com_started_) CoUninitialize();
}

void FrameDecoder::JpegFree::operator()(void* handle) const { tjDestroy(handle); }

ContextResult<DecodedFrame> FrameDecoder::decode(std::span<const std::uint8_t> bytes) {
  if (auto error = unusable(bytes)) return std::unexpected(std::move(*error));
  return is_jpeg(bytes) ? decode_jpeg(bytes) : decode_wic(bytes);
}

// TurboJPEG reports every libjpeg error as a return value (its own error manager jumps back
// instead of ending the process). A warning stops the decode too: a truncated or damaged
// frame would otherwise be shown half grey; the next frame replaces it anyway. The scan limit
// bounds the time a progressive JPEG with thousands of tiny scans can take.
ContextResult<DecodedFrame> FrameDecoder::decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (!jpeg_) {
    jpeg_.reset(tjInitDecompress());
    if (!jpeg_) return std::unexpected(context_error(std::string("tjInitDecompress failed: ") + tjGetErrorStr2(nullptr)));
  }
  // A failed call can leave the decompressor inside a half-read header (the next frame then
  // fails as well): a fresh one decodes the next frame.
  const auto error = [&](const char* call) {
    auto e = context_error(std::string(call) + " failed: " + tjGetErrorStr2(jpeg_.get()));
    jpeg_.reset();
    return std::unexpected(std::move(e));
  };
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colour_space = 0;
  if (tjDecompressHeader3(jpeg_.get(), bytes.data(), size, &width, &height, &subsampling, &colour_space) != 0)
    return error("tjDecompressHeader3");
  // A stream of tables only reads as a header without a size.
  if (width == 0 || height == 0) {
    jpeg_.reset();
    return std::unexpected(context_error("tjDecompressHeader3 failed: the JPEG holds no image"));
  }
  auto out = blank_frame(static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!out) return out;
  if (tjDecompress2(jpeg_.get(), bytes.data(), size, reinterpret_cast<unsigned char*>(out->pixels.data()), width,
                    width * 4, height, TJPF_BGRX, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    return error("tjDecompress2");
  return out;
}

ContextResult<DecodedFrame> FrameDecoder::decode_wic(std::span<const std::uint8_t> bytes) {
  if (auto error = unusable(bytes)) return std::unexpected(std::move(*error));
  if (!factory_) {
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        factory_.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_error("CoCreateInstance(CLSID_WICImagingFactory)", hr));
  }
  com_ptr<IStream> stream;
  *stream.put() = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!stream) return std::unexpected(context_error("SHCreateMemStream failed"));
  com_ptr<IWICBitmapDecoder> decoder;
  HRESULT hr = factory_->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                          decoder.put());
  if (FAILED(hr)) return std::unexpected(hresult_error("IWICImagingFactory::CreateDecoderFromStream", hr));
  com_ptr<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.put());
  if (FAILED(hr)) return std::unexpected(hresult_error("IWICBitmapDecoder::GetFrame", hr));
  WICPixelFormatGUID format{};
  hr = frame->GetPixelFormat(&format);
  if (FAILED(hr)) return std::unexpected(hresult_error("IWICBitmapFrameDecode::GetPixelFormat", hr));
  if (format == GUID_WICPixelFormat24bppBGR) return copy_24bpp(frame.get(), "IWICBitmapFrameDecode");
  if (format == GUID_WICPixelFormat32bppBGR || format == GUID_WICPixelFormat32bppBGRA)
    return copy_32bpp(frame.get(), "IWICBitmapFrameDecode");
  com_ptr<IWICFormatConverter> converter;
  hr = factory_->CreateFormatConverter(converter.put());
  if (FAILED(hr)) return std::unexpected(hresult_error("IWICImagingFactory::CreateFormatConverter", hr));
  hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                             WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return std::unexpected(hresult_error("IWICFormatConverter::Initialize", hr));
  return copy_32bpp(converter.get(), "IWICFormatConverter");
}
