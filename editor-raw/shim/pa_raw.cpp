/*
 * Gives C callers raw decoding, processing and thumbnails, with results and failures passed as
 * integer codes and 0 for success. The one-shot entries build a processor, open the buffer,
 * process once and drop the processor on return. The handle entries keep the processor between
 * calls: pa_raw_open, then any number of processing calls, then pa_raw_close. Bitmaps and
 * thumbnails leave as an opaque pointer that the caller gives back to pa_raw_free_image, while
 * float output goes through the caller's sink. Entries that parse or process catch C++ exceptions,
 * since none may unwind into a C caller.
 */
#include "pa_raw.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pa_cfa.hpp"
#include "pa_check.hpp"
#include "pa_libraw.hpp"

using pa::PaLibRaw;

// Holds one opened and unpacked raw, so the same file can be processed at half and then at full
// size without unpacking it again.
struct PaRawHandle {
  PaLibRaw processor;
};

namespace {

// Besides null, rejects the address with all bits set, 0xFFFFFFFFFFFFFFFF on a 64-bit platform.
bool bad_buffer(const std::uint8_t* buf) {
  return buf == nullptr || buf == reinterpret_cast<const std::uint8_t*>(~std::uintptr_t{0});
}

// Maps an exception caught at an entry of the layer to its code.
std::int32_t barrier_code() {
  try {
    // Rethrows the exception being handled, so this may run only inside a catch block; with none
    // active, a bare throw ends the process.
    throw;
  } catch (const std::bad_alloc&) {
    return pa::CODE_OUT_OF_MEMORY;
  } catch (...) {
    return pa::CODE_FAILED;
  }
}

// The common tail of both thumbnail entries; `opened` is the result of the open call. The flip is
// written before unpacking, so it can be set even when a failure leaves the image null.
std::int32_t thumbnail_from(PaLibRaw& p, int opened, void** image, std::int32_t* flip) {
  if (opened != LIBRAW_SUCCESS) return opened;
  *flip = p.imgdata.sizes.flip;
  const int unpacked = p.unpack_thumb();
  if (unpacked != LIBRAW_SUCCESS) return unpacked;
  int err = 0;
  libraw_processed_image_t* made = p.dcraw_make_mem_thumb(&err);
  // A null image with err still 0 must not come back as 0, which callers read as success.
  if (made == nullptr) return err != 0 ? err : pa::CODE_FAILED;
  *image = made;
  return 0;
}

}  // namespace

extern "C" {

std::int32_t pa_raw_info(const std::uint8_t* buf, std::size_t len, RawInfo* info) {
  try {
    if (bad_buffer(buf)) return pa::CODE_BAD_BUFFER;
    if (len > pa::MAX_BUFFER) return pa::CODE_TOO_LONG;
    if (pa::refused({buf, len}, pa::CheckFor::open)) return LIBRAW_DATA_ERROR;
    auto p = std::make_unique<LibRaw>();
    // LibRaw's default handler prints data errors to stderr; a null one keeps it quiet.
    p->set_dataerror_handler(nullptr, nullptr);
    const int opened = p->open_buffer(const_cast<std::uint8_t*>(buf), len);
    if (opened != LIBRAW_SUCCESS) return opened;
    pa::fill_info(*p, info);
    // Nothing is unpacked or processed here, so these are the sizes LibRaw knows from opening
    // alone.
    info->width = p->imgdata.sizes.iwidth;
    info->height = p->imgdata.sizes.iheight;
    return 0;
  } catch (...) {
    return barrier_code();
  }
}

std::int32_t pa_raw_decode(const std::uint8_t* buf, std::size_t len, std::int32_t half,
                           std::int32_t quality, const DemosaicHooks* hooks, RawInfo* info,
                           std::uint8_t** data, void** owner, const std::int32_t* cancel) {
  *data = nullptr;
  *owner = nullptr;
  try {
    auto p = std::make_unique<PaLibRaw>();
    const std::int32_t opened = p->open_into(buf, len, half, quality, hooks, info, cancel);
    if (opened != 0) return opened;
    // The processor dies with this call, so it is told to release everything; the image outlives
    // it through `owner`.
    return p->process_into(half, info, data, owner, true);
  } catch (...) {
    // The exception may come after the image was handed out. It is freed and both pointers
    // cleared, so the caller never holds a dangling one.
    pa_raw_free_image(*owner);
    *data = nullptr;
    *owner = nullptr;
    return barrier_code();
  }
}

std::int32_t pa_raw_decode_floats(const std::uint8_t* buf, std::size_t len, std::int32_t half,
                                  std::int32_t quality, const DemosaicHooks* hooks, RawInfo* info,
                                  const FloatSink* sink, const std::int32_t* cancel) {
  if (sink == nullptr || sink->room == nullptr) return pa::CODE_FAILED;
  try {
    auto p = std::make_unique<PaLibRaw>();
    const std::int32_t opened = p->open_into(buf, len, half, quality, hooks, info, cancel);
    if (opened != 0) return opened;
    return p->process_floats(half, info, *sink, true);
  } catch (...) {
    return barrier_code();
  }
}

PaRawHandle* pa_raw_open(const std::uint8_t* buf, std::size_t len, std::int32_t quality,
                         const DemosaicHooks* hooks, RawInfo* info, const std::int32_t* cancel,
                         std::int32_t* code) {
  *code = pa::CODE_FAILED;
  try {
    // Until release() the unique_ptr owns the handle, so a failed open or an exception destroys it
    // and the caller gets null with the reason in `code`.
    auto handle = std::make_unique<PaRawHandle>();
    *code = handle->processor.open_into(buf, len, 0, quality, hooks, info, cancel);
    if (*code != 0) return nullptr;
    return handle.release();
  } catch (...) {
    *code = barrier_code();
    return nullptr;
  }
}

std::int32_t pa_raw_is_plain_bayer(const PaRawHandle* handle) {
  return handle != nullptr && handle->processor.is_plain_bayer() ? 1 : 0;
}

void pa_raw_output_size(const PaRawHandle* handle, std::int32_t* width, std::int32_t* height) {
  *width = 0;
  *height = 0;
  if (handle == nullptr) return;
  int w = 0, h = 0, colors = 0, bps = 0;
  // LibRaw swaps the sides for a quarter turn: a 6000 x 4000 raw with flip 6 reports 4000 x 6000.
  handle->processor.get_mem_image_format(&w, &h, &colors, &bps);
  *width = w;
  *height = h;
}

std::int32_t pa_raw_process(PaRawHandle* handle, std::int32_t half, std::int32_t release,
                            RawInfo* info, std::uint8_t** data, void** owner) {
  *data = nullptr;
  *owner = nullptr;
  if (handle == nullptr) return pa::CODE_FAILED;
  try {
    return handle->processor.process_into(half, info, data, owner, release != 0);
  } catch (...) {
    pa_raw_free_image(*owner);
    *data = nullptr;
    *owner = nullptr;
    const std::int32_t code = barrier_code();
    // Whatever LibRaw held may be half-built: drop it, the handle stays open.
    try {
      // An exception from recycle is swallowed, so the caller gets the code of the first failure.
      // The handle must still be closed.
      handle->processor.recycle();
    } catch (...) {
    }
    return code;
  }
}

std::int32_t pa_raw_process_floats(PaRawHandle* handle, std::int32_t half, std::int32_t release,
                                   RawInfo* info, const FloatSink* sink) {
  if (handle == nullptr || sink == nullptr || sink->room == nullptr) return pa::CODE_FAILED;
  try {
    return handle->processor.process_floats(half, info, *sink, release != 0);
  } catch (...) {
    // No image pointer is handed out on this path, so there is nothing to free before recycling.
    const std::int32_t code = barrier_code();
    // As pa_raw_process: whatever LibRaw held may be half-built; the handle stays open.
    try {
      handle->processor.recycle();
    } catch (...) {
    }
    return code;
  }
}

void pa_raw_close(PaRawHandle* handle) {
  delete handle;
}

void pa_raw_free_image(void* owner) {
  // The pixels lie in the same allocation as the image header, so this one call ends both, and
  // thumbnails are freed the same way.
  LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(owner));
}

std::int32_t pa_raw_thumbnail(const std::uint8_t* buf, std::size_t len, void** image,
                              std::int32_t* flip) {
  *image = nullptr;
  *flip = 0;
  try {
    if (bad_buffer(buf)) return pa::CODE_BAD_BUFFER;
    if (len > pa::MAX_BUFFER) return pa::CODE_TOO_LONG;
    if (pa::refused({buf, len}, pa::CheckFor::thumbnail)) return LIBRAW_DATA_ERROR;
    auto p = std::make_unique<PaLibRaw>();
    return thumbnail_from(*p, p->open_buffer(const_cast<std::uint8_t*>(buf), len), image, flip);
  } catch (...) {
    pa_raw_free_image(*image);
    *image = nullptr;
    return pa::CODE_FAILED;
  }
}

std::int32_t pa_raw_thumbnail_file(const char* path, void** image, std::int32_t* flip) {
  *image = nullptr;
  *flip = 0;
  try {
    if (path == nullptr) return pa::CODE_BAD_BUFFER;
    // A FIFO or a device would block the calling worker inside LibRaw's open: open without
    // blocking, accept only a regular file, and let LibRaw read that very file through the
    // descriptor's name, so that the path cannot be swapped in between.
    struct Fd {
      int fd;
      // Closes the descriptor on each way out, exceptions included. Being declared before the
      // processor, it is destroyed after it.
      ~Fd() {
        if (fd >= 0) ::close(fd);
      }
    } file{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
      return pa::CODE_BAD_BUFFER;
    // The tags are checked in the file's beginning, where its directories lie as a rule: read
    // whole, it would double what a thumbnail reads.
    {
      // 1 MiB: a 25,000,000-byte file has its first 1,048,576 bytes checked, a 300,000-byte file
      // all of them.
      constexpr std::size_t CHECKED = 1u << 20;
      std::vector<std::uint8_t> head(static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), CHECKED)));
      std::size_t got = 0;
      while (got < head.size()) {
        // pread may return less than asked, hence the loop, and it leaves the descriptor's own
        // position where it was.
        const ssize_t n =
            ::pread(file.fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      head.resize(got);
      // Tells the check whether the head is the entire file: true for 300,000 bytes read of
      // 300,000, false for 1,048,576 of 25,000,000 or after a read that stopped early.
      const bool whole = static_cast<std::uint64_t>(got) == static_cast<std::uint64_t>(st.st_size);
      if (!pa::cfa_tags_sound(head, whole)) return LIBRAW_DATA_ERROR;
    }
    // Only a crash refuses the file here; after any other outcome the processor below opens it and
    // reports its own code.
    if (pa::parse_file_in_child(file.fd, pa::CheckFor::thumbnail) == pa::Parse::crashed)
      return LIBRAW_DATA_ERROR;
    // Descriptor 7 gives "/proc/self/fd/7", which resolves only while `file` is still open.
    const std::string fd_path = "/proc/self/fd/" + std::to_string(file.fd);
    auto p = std::make_unique<PaLibRaw>();
    return thumbnail_from(*p, p->open_file(fd_path.c_str()), image, flip);
  } catch (...) {
    pa_raw_free_image(*image);
    *image = nullptr;
    return pa::CODE_FAILED;
  }
}

void pa_raw_image_info(const void* image, std::int32_t* kind, std::int32_t* width,
                       std::int32_t* height, std::int32_t* colors, std::int32_t* bits,
                       const std::uint8_t** data, std::uint32_t* size) {
  // `data` will point into the image itself, so it is valid only until pa_raw_free_image. A null
  // image reports kind 0 and zero sizes.
  const auto* img = static_cast<const libraw_processed_image_t*>(image);
  *kind = 0;
  *width = *height = *colors = *bits = 0;
  *data = nullptr;
  *size = 0;
  if (img == nullptr) return;
  *kind = img->type == LIBRAW_IMAGE_JPEG ? 1 : img->type == LIBRAW_IMAGE_BITMAP ? 2 : 0;
  *width = img->width;
  *height = img->height;
  *colors = img->colors;
  *bits = img->bits;
  *data = img->data;
  *size = img->data_size;
}

const char* pa_raw_strerror(std::int32_t code) {
  // The layer's own positive code has no text in LibRaw ("Unknown error code").
  if (code == pa::CODE_NO_BITMAP_MEMORY) return "Out of memory: no room for the processed image";
  return libraw_strerror(code);
}

std::int32_t pa_raw_cancelled_code() {
  return pa::CODE_CANCELLED;
}

}  // extern "C"
