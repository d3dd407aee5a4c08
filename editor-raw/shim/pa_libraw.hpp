// The layer's processor: LibRaw's processor with fixed output options, the layer's memory
// stream, LibRaw's heaviest loops replaced by banded versions on worker threads, the parallel
// decoders, and the interpolation step handed to the caller's demosaic hooks.
// One thread at a time uses a processor.
#pragma once

#include <libraw/libraw.h>
#include <cstdint>

#include "pa_raw.hpp"

namespace pa {

class PaLibRaw : public LibRaw {
 public:
  PaLibRaw();
  ~PaLibRaw() override = default;

  const DemosaicHooks* hooks = nullptr;
  const std::int32_t* cancel_flag = nullptr;
  float interpolate_ms = 0;
  float hook_start_ms = 0;
  float libraw_bands_ms = 0;
  float hook_demosaic_ms = 0;
  float hook_wait_ms = 0;
  float hook_blend_ms = 0;
  std::int32_t band_count = 0;

  // Options, stream, identification fields of `info`, raw-colour rule and unpack.
  std::int32_t open_into(const std::uint8_t* buf, std::size_t len, std::int32_t half,
                         std::int32_t quality, const DemosaicHooks* hooks, RawInfo* info,
                         const std::int32_t* cancel);
  // Processing and the 16-bit bitmap. With release the processor is recycled afterwards, else
  // only the working image is freed so that processing can be repeated.
  std::int32_t process_into(std::int32_t half, RawInfo* info, std::uint8_t** data, void** owner,
                            bool release);
  // The same processing with the image written as floats through `sink` (pa_raw.hpp).
  std::int32_t process_floats(std::int32_t half, RawInfo* info, const FloatSink& sink,
                              bool release);
  bool is_plain_bayer() const;

  // LibRaw's Markesteijn interpolation split into row bands on worker threads (threads 0: the
  // thread budget). Returns the number of bands, 1 when the pass ran unsplit.
  int xtrans_bands(int passes, unsigned threads);

  // Same bytes as LibRaw's memory-image copy in RGB order, rows split over worker threads.
  void copy_mem_image_in_parts(std::uint8_t* data, std::size_t stride);
  // The same samples as floats, each times `scale`, three a pixel, into `pixels` pixels.
  void copy_float_image(float* out, std::size_t pixels, float scale);

  libraw_processed_image_t* dcraw_make_mem_image(int* errcode = nullptr) override;

 protected:
  void copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) override;
  void convert_to_rgb_loop(float out_cam[3][4]) override;
  void scale_colors_loop(float scale_mul[4]) override;
  void fuji_decode_loop(const struct fuji_compressed_params* common_info, int count, INT64* offsets,
                        unsigned* sizes) override;
  void crxLoadDecodeLoop(void* img, int planes) override;
  void crxLoadFinalizeLoopE3(void* img, int plane_height) override;
#if LIBRAW_VERSION >= LIBRAW_MAKE_VERSION(0, 22, 0)
  // Panasonic's stripe encoding arrived in LibRaw 0.22; older versions have no loop to replace.
  void pana8_decode_loop(void* data) override;
#endif

 private:
  static void bayer_callback(void* ctx);
  static void xtrans_callback(void* ctx);
  static void xtrans_callback_plain(void* ctx);
  void interpolate(int kind);
  void interpolate_plain();
  bool build_cfa(int kind, std::uint8_t cfa[36]);
  // The black levels of a damaged Bayer file measured again from its masked border: the median
  // of each colour's border pixels at or below the white level.
  void remeasure_damaged_black();
  // dcraw_process with the interpolation hooks and stage times; 0 when a working image is left.
  std::int32_t process_image(std::int32_t half, RawInfo* info);
  // Fills `info`'s output fields for a width x height image.
  void output_info(RawInfo* info, int width, int height) const;
  // Frees the working image, or the whole processing with release.
  void end_process(bool release);
  // Calls row(out_row, first_source_pixel, source_step, width, colours, curve) for every output
  // row on worker threads, in the memory image's orientation.
  template <class Row>
  void for_output_rows(Row&& row);
};

// Copies the identification fields of `info` from an opened processor.
void fill_info(const LibRaw& processor, RawInfo* info);

// The smallest usable multiplier of a processing: the first capped at 1, then any smaller one
// above 0.0001; 1 when none is usable.
float min_post_mul(const float post_mul[4]);

// LibRaw's progress callback: asks LibRaw to stop once the caller's flag is set.
int cancel_poll(void* flag, enum LibRaw_progress stage, int iteration, int expected);

}  // namespace pa
