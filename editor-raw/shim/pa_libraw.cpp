#include "pa_libraw.hpp"

#include "pa_check.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pa_stream.hpp"
#include "pa_threads.hpp"

namespace pa {

namespace {

using Clock = std::chrono::steady_clock;

float ms_since(Clock::time_point t0) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
  return static_cast<float>(static_cast<double>(ns) / 1e6);
}

// Advises huge pages for the whole 2 MiB pages of a large block before its first write. A
// camera image is tens of megabytes; faulted in page by page it costs tens of thousands of
// faults, which on virtual machines take longer than the pass that fills it.
void advise_huge_pages(void* p, std::size_t bytes) {
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  if (p == nullptr || bytes < 4 * HUGE_PAGE) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  const std::uintptr_t last = (begin + bytes) / HUGE_PAGE * HUGE_PAGE;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

inline int clip16(int v) {
  return std::clamp(v, 0, 65535);
}

void copy_text(char* dst, std::size_t cap, const char* primary, const char* fallback) {
  const char* src = primary[0] != '\0' ? primary : fallback;
  std::size_t n = 0;
  while (n + 1 < cap && src[n] != '\0') ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

PaLibRaw::PaLibRaw() {
  // Data errors are counted in RawInfo; LibRaw's default handler would print them.
  set_dataerror_handler(nullptr, nullptr);
}

int cancel_poll(void* flag, enum LibRaw_progress, int, int) {
  if (flag == nullptr) return 0;
  // Written by another thread while the decode runs.
  return __atomic_load_n(static_cast<const std::int32_t*>(flag), __ATOMIC_RELAXED) != 0 ? 1 : 0;
}

float min_post_mul(const float post_mul[4]) {
  float m = post_mul[0] > 0.0001f ? std::min(post_mul[0], 1.0f) : 1.0f;
  for (int c = 1; c < 4; ++c)
    if (post_mul[c] > 0.0001f && post_mul[c] < m) m = post_mul[c];
  return m;
}

void fill_info(const LibRaw& p, RawInfo* info) {
  const auto& d = p.imgdata;
  for (int c = 0; c < 4; ++c) {
    info->cam_mul[c] = d.color.cam_mul[c];
    info->pre_mul[c] = d.color.pre_mul[c];
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) info->rgb_cam[r][c] = d.color.rgb_cam[r][c];
  copy_text(info->make, sizeof info->make, d.idata.normalized_make, d.idata.make);
  copy_text(info->model, sizeof info->model, d.idata.normalized_model, d.idata.model);
  copy_text(info->lens, sizeof info->lens, d.lens.Lens, d.lens.makernotes.Lens);
  info->iso_speed = d.other.iso_speed;
  info->shutter = d.other.shutter;
  info->aperture = d.other.aperture;
  info->focal_len = d.other.focal_len;
  info->timestamp = static_cast<std::int64_t>(d.other.timestamp);
  // LibRaw holds -999 when the file has none; anything that large is not an exposure offset.
  const float be = d.color.dng_levels.baseline_exposure;
  info->baseline_exposure = std::fabs(be) < 10.0f ? be : 0.0f;
  info->colors = d.idata.colors;
  info->dng_version = d.idata.dng_version;
  if (d.idata.dng_version != 0) {
    for (int i = 0; i < 2; ++i) {
      const auto& dc = d.color.dng_color[i];
      info->illuminant[i] = dc.illuminant;
      std::memcpy(info->color_matrix[i], dc.colormatrix, sizeof info->color_matrix[i]);
      std::memcpy(info->calibration[i], dc.calibration, sizeof info->calibration[i]);
      std::memcpy(info->forward_matrix[i], dc.forwardmatrix, sizeof info->forward_matrix[i]);
    }
    for (int c = 0; c < 4; ++c) info->analog_balance[c] = d.color.dng_levels.analogbalance[c];
  }
}

std::int32_t PaLibRaw::open_into(const std::uint8_t* buf, std::size_t len, std::int32_t half,
                                 std::int32_t quality, const DemosaicHooks* hooks_table,
                                 RawInfo* info, const std::int32_t* cancel) {
  hooks = hooks_table;
  cancel_flag = cancel;
  set_progress_handler(&cancel_poll, const_cast<std::int32_t*>(cancel));

  auto& o = imgdata.params;
  o.output_color = 4;  // ProPhoto RGB
  o.output_bps = 16;
  o.gamm[0] = 1.0;
  o.gamm[1] = 1.0;
  o.no_auto_bright = 1;
  o.use_camera_wb = 1;
  o.highlight = 2;
  o.half_size = half != 0 ? 1 : 0;
  o.user_qual = hooks != nullptr ? 3 : quality;

  auto fail_before_unpack = [&](std::int32_t code) {
    const auto t = Clock::now();
    info->unpack_ms = ms_since(t);
    return code;
  };
  if (buf == nullptr || buf == reinterpret_cast<const std::uint8_t*>(~std::uintptr_t{0}))
    return fail_before_unpack(CODE_BAD_BUFFER);
  if (len > MAX_BUFFER) return fail_before_unpack(CODE_TOO_LONG);
  if (refused({buf, len}, CheckFor::open)) return fail_before_unpack(LIBRAW_DATA_ERROR);
  PaStream* stream = nullptr;
  try {
    stream = new PaStream(buf, len);
  } catch (const std::bad_alloc&) {
    recycle();
    return fail_before_unpack(CODE_OUT_OF_MEMORY);
  }
  if (!stream->valid()) {
    delete stream;
    return fail_before_unpack(CODE_BAD_BUFFER);
  }
  const int opened = open_datastream(stream);
  if (opened != LIBRAW_SUCCESS) {
    // LibRaw does not own the stream yet: drop its pointer before the stream goes.
    recycle();
    libraw_internal_data.internal_data.input = nullptr;
    delete stream;
    return fail_before_unpack(opened);
  }
  libraw_internal_data.internal_data.input_internal = 1;  // LibRaw frees it when recycled

  fill_info(*this, info);

  // Raw camera colour when LibRaw knows the camera's matrix: the program's own colour stage
  // then does the conversion. Unclipped highlights keep the data the later stages rebuild from.
  auto& c = imgdata.color;
  float matrix_sum = 0;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) matrix_sum += std::fabs(c.rgb_cam[r][k]);
  if (imgdata.idata.colors == 3 && libraw_internal_data.internal_output_params.raw_color == 0 &&
      !is_sraw() && c.pre_mul[0] > 0 && c.pre_mul[1] > 0 && c.pre_mul[2] > 0 && matrix_sum > 0.5f) {
    info->raw_color = 1;
    o.output_color = 0;
    o.highlight = 1;
  } else {
    info->raw_color = 0;
  }

  const auto t0 = Clock::now();
  const int unpacked = unpack();
  info->unpack_ms = ms_since(t0);
  if (unpacked != LIBRAW_SUCCESS) return unpacked;
  info->data_errors = libraw_internal_data.unpacker_data.data_error;
  if (info->data_errors > 0) remeasure_damaged_black();
  return 0;
}

void PaLibRaw::remeasure_damaged_black() {
  // LibRaw's black level is the mean of the masked border. A damaged file's rows after the damage
  // decode as noise up to 16 bits, which the mean takes in: it rose above the white level and
  // the whole photo, its intact part too, developed black. Values above the white level cannot
  // be the sensor's, and the median of the rest stands up to the noise left among them. A level
  // below half the white level is left as LibRaw measured it: no camera's black lies that high,
  // and damage that decodes as plausible values moves a median as much as a mean.
  const auto& sz = imgdata.sizes;
  auto& c = imgdata.color;
  const unsigned short* raw = imgdata.rawdata.raw_image;
  if (raw == nullptr || imgdata.idata.filters < 1000 || c.maximum == 0 ||
      sz.raw_pitch / 2 < sz.raw_width)
    return;
  const auto level = [&](int k) { return std::uint64_t(c.black) + c.cblack[k]; };
  if (std::max({level(0), level(1), level(2), level(3)}) < c.maximum / 2) return;
  std::vector<unsigned short> border[4];
  for (const auto& m : sz.mask) {
    // top, left, bottom, right in the raw frame
    const int top = std::max(m[0], 0), left = std::max(m[1], 0);
    const int bottom = std::min(m[2], int(sz.raw_height)),
              right = std::min(m[3], int(sz.raw_width));
    for (int row = top; row < bottom; ++row)
      for (int col = left; col < right; ++col) {
        const unsigned short v = raw[std::size_t(row) * sz.raw_pitch / 2 + std::size_t(col)];
        if (v <= c.maximum) border[FC(row - sz.top_margin, col - sz.left_margin)].push_back(v);
      }
  }
  if (std::all_of(std::begin(border), std::end(border), [](const auto& b) { return b.empty(); }))
    return;  // no border to measure: LibRaw's levels are all there is
  unsigned black[4] = {};
  for (int k = 0; k < 4; ++k) {
    auto& b = border[k];
    // Colours the border lacks (a two-colour pattern) keep their own level.
    if (b.empty()) {
      black[k] = c.black + c.cblack[k];
      continue;
    }
    std::nth_element(b.begin(), b.begin() + std::ptrdiff_t(b.size() / 2), b.end());
    black[k] = b[b.size() / 2];
  }
  // Processing starts again from the copy of the levels unpacking kept, so it takes them too.
  for (libraw_colordata_t* levels : {&c, &imgdata.rawdata.color}) {
    levels->black = 0;
    for (int k = 0; k < 4; ++k) levels->cblack[k] = black[k];
    levels->cblack[4] = levels->cblack[5] = 0;
  }
}

std::int32_t PaLibRaw::process_image(std::int32_t half, RawInfo* info) {
  imgdata.params.half_size = half != 0 ? 1 : 0;
  callbacks.interpolate_bayer_cb = nullptr;
  callbacks.interpolate_xtrans_cb = nullptr;
  if (half == 0) {
    if (hooks != nullptr) {
      callbacks.interpolate_bayer_cb = &PaLibRaw::bayer_callback;
      callbacks.interpolate_xtrans_cb = &PaLibRaw::xtrans_callback;
    } else {
      callbacks.interpolate_xtrans_cb = &PaLibRaw::xtrans_callback_plain;
    }
  }
  interpolate_ms = hook_start_ms = libraw_bands_ms = hook_demosaic_ms = hook_wait_ms =
      hook_blend_ms = 0;
  band_count = 0;
  const int processed = dcraw_process();
  info->interpolate_ms = interpolate_ms;
  info->hook_start_ms = hook_start_ms;
  info->libraw_bands_ms = libraw_bands_ms;
  info->hook_demosaic_ms = hook_demosaic_ms;
  info->hook_wait_ms = hook_wait_ms;
  info->hook_blend_ms = hook_blend_ms;
  info->band_count = band_count;
  // When LibRaw cannot allocate its working image it goes on over an empty one (no pixels,
  // sizes 0) and ends in success or an unspecified error. The file was opened and unpacked with
  // a real size, so an empty working image after processing means memory ran out.
  const bool empty =
      imgdata.image == nullptr || imgdata.sizes.iwidth == 0 || imgdata.sizes.iheight == 0;
  if (empty && (processed == LIBRAW_SUCCESS || processed == CODE_FAILED)) return CODE_OUT_OF_MEMORY;
  return processed;
}

void PaLibRaw::output_info(RawInfo* info, int width, int height) const {
  const float* pm = imgdata.color.pre_mul;
  for (int c = 0; c < 4; ++c) info->post_mul[c] = pm[c];
  info->min_post_mul = min_post_mul(pm);
  info->width = static_cast<std::uint32_t>(width);
  info->height = static_cast<std::uint32_t>(height);
}

void PaLibRaw::end_process(bool release) {
  if (release)
    recycle();
  else
    free_image();
}

namespace {

// Written on every path of a process, exceptions included.
struct ProcessTime {
  RawInfo* info;
  Clock::time_point t0 = Clock::now();
  ~ProcessTime() { info->process_ms = ms_since(t0); }
};

}  // namespace

std::int32_t PaLibRaw::process_into(std::int32_t half, RawInfo* info, std::uint8_t** data,
                                    void** owner, bool release) {
  const ProcessTime process_time{info};
  const std::int32_t processed = process_image(half, info);
  if (processed != LIBRAW_SUCCESS) return processed;
  int err = 0;
  libraw_processed_image_t* image = dcraw_make_mem_image(&err);
  if (image == nullptr) return err != 0 ? err : CODE_FAILED;
  if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 16) {
    LibRaw::dcraw_clear_mem(image);
    return CODE_FAILED;
  }
  *data = image->data;
  *owner = image;
  output_info(info, image->width, image->height);
  end_process(release);
  return 0;
}

std::int32_t PaLibRaw::process_floats(std::int32_t half, RawInfo* info, const FloatSink& sink,
                                      bool release) {
  const ProcessTime process_time{info};
  const std::int32_t processed = process_image(half, info);
  if (processed != LIBRAW_SUCCESS) return processed;
  int width = 0, height = 0, colors = 0, bps = 0;
  get_mem_image_format(&width, &height, &colors, &bps);
  // The sizes of a memory image (dcraw_make_mem_image keeps them in 16 bits).
  if (colors != 3 || bps != 16 || width <= 0 || height <= 0 || width > 65535 || height > 65535)
    return CODE_FAILED;
  output_info(info, width, height);
  float scale = 1.0f;
  float* out = sink.room(sink.context, info, &scale);
  if (out == nullptr) return CODE_NO_BITMAP_MEMORY;
  copy_float_image(out, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), scale);
  end_process(release);
  return 0;
}

bool PaLibRaw::is_plain_bayer() const {
  const double aspect = imgdata.sizes.pixel_aspect;
  return imgdata.idata.filters >= 1000 && imgdata.rawdata.raw_image != nullptr &&
         libraw_internal_data.internal_output_params.fuji_width == 0 && aspect > 0.995 &&
         aspect < 1.005;
}

// ---------------------------------------------------------------------------------------------
// Interpolation step

void PaLibRaw::bayer_callback(void* ctx) {
  static_cast<PaLibRaw*>(static_cast<LibRaw*>(ctx))->interpolate(2);
}
void PaLibRaw::xtrans_callback(void* ctx) {
  static_cast<PaLibRaw*>(static_cast<LibRaw*>(ctx))->interpolate(6);
}
void PaLibRaw::xtrans_callback_plain(void* ctx) {
  static_cast<PaLibRaw*>(static_cast<LibRaw*>(ctx))->interpolate_plain();
}

bool PaLibRaw::build_cfa(int kind, std::uint8_t cfa[36]) {
  const unsigned filters = imgdata.idata.filters;
  if (libraw_internal_data.internal_output_params.fuji_width != 0 || filters == 0) return false;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      const int colour =
          filters >= 1000 ? static_cast<int>(filters >> ((r * 4) | ((c & 1) * 2)) & 3) : fcol(r, c);
      if (colour < 0 || colour > 2) return false;
      cfa[r * 6 + c] = static_cast<std::uint8_t>(colour);
    }
  if (kind == 2)
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c)
        if (cfa[r * 6 + c] != cfa[(r % 2) * 6 + c % 2]) return false;
  return true;
}

void PaLibRaw::interpolate(int kind) {
  const auto t0 = Clock::now();
  const int w = imgdata.sizes.iwidth;
  const int h = imgdata.sizes.iheight;
  auto* image = imgdata.image;
  std::uint8_t cfa[36];
  bool done = false;
  if (hooks != nullptr && w >= 16 && h >= 16 && build_cfa(kind, cfa)) {
    const auto uw = static_cast<std::uint32_t>(w);
    const auto uh = static_cast<std::uint32_t>(h);
    if (kind == 6 && w >= 512 && h >= 512 && hooks->start != nullptr && hooks->finish != nullptr) {
      const auto ts = Clock::now();
      void* job = hooks->start(image, uw, uh, cfa, kind);
      hook_start_ms = ms_since(ts);
      if (job != nullptr) {
        // LibRaw's one-pass Markesteijn writes the image while the job works on its own copy;
        // `finish` then blends the job's result in.
        const auto tb = Clock::now();
        int bands = 0;
        try {
          bands = xtrans_bands(1, 0);
        } catch (...) {
          hooks->finish(job, nullptr, uw, uh, nullptr);
          throw;
        }
        band_count = bands;
        libraw_bands_ms = ms_since(tb);
        float timings[2] = {0, 0};
        const auto tf = Clock::now();
        hooks->finish(job, image, uw, uh, timings);
        const float wall = ms_since(tf);
        hook_demosaic_ms = timings[0];
        hook_blend_ms = timings[1];
        hook_wait_ms = std::max(0.0f, wall - timings[1]);
        done = true;
      }
    } else if (hooks->demosaic(image, uw, uh, cfa, kind, cancel_flag) == 0) {
      done = true;
    }
  }
  if (!done) {
    if (kind == 6 && w >= 512 && h >= 512)
      xtrans_bands(3, 0);
    else if (kind == 6 || imgdata.idata.colors >= 4)
      vng_interpolate();
    else
      ahd_interpolate();
  }
  interpolate_ms = ms_since(t0);
}

void PaLibRaw::interpolate_plain() {
  const auto t0 = Clock::now();
  int q = imgdata.params.user_qual;
  if (q < 0) q = libraw_internal_data.internal_output_params.fuji_width == 0 ? 3 : 2;
  if (q == 0)
    lin_interpolate();
  else if (q == 1 || imgdata.idata.colors >= 4)
    vng_interpolate();
  else
    band_count = xtrans_bands(q >= 3 ? 3 : 1, 0);
  interpolate_ms = ms_since(t0);
}

// ---------------------------------------------------------------------------------------------
// Banded loops

void PaLibRaw::copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) {
  auto& s = imgdata.sizes;
  const int rows = std::min(static_cast<int>(s.height),
                            static_cast<int>(s.raw_height) - static_cast<int>(s.top_margin));
  if (rows <= 0 || imgdata.image == nullptr) return;  // no working image: reported after processing
  // LibRaw has just allocated the working image; this is its first write.
  advise_huge_pages(imgdata.image,
                    static_cast<std::size_t>(s.iheight) * s.iwidth * sizeof(*imgdata.image));
  const unsigned shrink = libraw_internal_data.internal_output_params.shrink;
  // Rows folded into one half-size pixel stay in one band.
  const auto bands =
      aligned_split(static_cast<std::size_t>(rows), std::size_t{1} << shrink, thread_budget());
  std::vector<unsigned short> maxima(bands.size(), 0);
  const unsigned short* raw = imgdata.rawdata.raw_image;
  const std::size_t pitch = s.raw_pitch / 2;
  // A row's colours repeat every 2 (Bayer), 6 (X-Trans) or 16 (the 16 x 16 pattern) columns, so
  // every 48: read once per row instead of asking the library for each pixel.
  constexpr int PERIOD = 48;
  const int cols = std::min(static_cast<int>(s.width),
                            static_cast<int>(s.raw_width) - static_cast<int>(s.left_margin));
  run_bands(bands, [&](std::size_t b, std::size_t start, std::size_t end) {
    unsigned short local_max = 0;
    int colour[PERIOD];
    for (int row = static_cast<int>(start); row < static_cast<int>(end); ++row) {
      for (int k = 0; k < PERIOD; ++k) colour[k] = fcol(row, k);
      const unsigned short* src = raw + (row + s.top_margin) * pitch + s.left_margin;
      auto* dst = imgdata.image + (row >> shrink) * s.iwidth;
      for (int col = 0, k = 0; col < cols; ++col, k = k + 1 == PERIOD ? 0 : k + 1) {
        unsigned short val = src[col];
        const int cc = colour[k];
        if (val > cblack[cc]) {
          val = static_cast<unsigned short>(val - cblack[cc]);
          if (val > local_max) local_max = val;
        } else {
          val = 0;
        }
        dst[col >> shrink][cc] = val;
      }
    }
    maxima[b] = local_max;
  });
  for (const auto m : maxima)
    if (*dmaxp < m) *dmaxp = m;
}

void PaLibRaw::scale_colors_loop(float scale_mul[4]) {
  const unsigned iwidth = imgdata.sizes.iwidth;
  const std::size_t size = static_cast<std::size_t>(imgdata.sizes.iheight) * iwidth;
  const unsigned* cblack = imgdata.color.cblack;
  auto* image = imgdata.image;
  const bool pattern = cblack[4] != 0 && cblack[5] != 0;
  const bool any_black = cblack[0] || cblack[1] || cblack[2] || cblack[3];
  if (!pattern && !any_black) {
    // Black already subtracted (as for most cameras): the same steps without the tests, which
    // kept the loop off the vector lanes.
    // Two pixels a step in a fixed run of eight samples, which the compiler puts on vector lanes.
    float mul[8];
    for (unsigned j = 0; j < 8; ++j) mul[j] = scale_mul[j % 4];
    const auto scaled = [](unsigned short v, float m) {
      const int s = static_cast<int>(static_cast<float>(v) * m);
      return static_cast<unsigned short>(s < 0 ? 0 : s > 65535 ? 65535 : s);
    };
    run_bands(even_split(size, thread_budget()),
              [&](std::size_t, std::size_t start, std::size_t end) {
                std::size_t i = start;
                for (; i + 2 <= end; i += 2) {
                  unsigned short* p = image[i];
                  for (unsigned j = 0; j < 8; ++j) p[j] = scaled(p[j], mul[j]);
                }
                for (; i < end; ++i)
                  for (unsigned c = 0; c < 4; ++c) image[i][c] = scaled(image[i][c], mul[c]);
              });
    return;
  }
  run_bands(even_split(size, thread_budget()),
            [&](std::size_t, std::size_t start, std::size_t end) {
              for (std::size_t i = start; i < end; ++i)
                for (unsigned c = 0; c < 4; ++c) {
                  int val = image[i][c];
                  if (pattern) {
                    if (val == 0) continue;
                    const std::size_t idx =
                        6 + (i / iwidth) % cblack[4] * cblack[5] + (i % iwidth) % cblack[5];
                    val -= static_cast<int>(cblack[idx]);
                    val -= static_cast<int>(cblack[c]);
                  } else if (any_black) {
                    if (val == 0) continue;
                    val -= static_cast<int>(cblack[c]);
                  }
                  val = static_cast<int>(static_cast<float>(val) * scale_mul[c]);
                  image[i][c] = static_cast<unsigned short>(clip16(val));
                }
            });
}

void PaLibRaw::convert_to_rgb_loop(float out_cam[3][4]) {
  // In raw colour LibRaw's loop changes no pixel; its histogram serves only automatic
  // brightening, which this layer always turns off.
  if (libraw_internal_data.internal_output_params.raw_color && imgdata.params.no_auto_bright) {
    if (auto* hist = libraw_internal_data.output_data.histogram)
      std::memset(hist, 0, sizeof(int) * LIBRAW_HISTOGRAM_SIZE * 4);
    return;
  }
  LibRaw::convert_to_rgb_loop(out_cam);
}

libraw_processed_image_t* PaLibRaw::dcraw_make_mem_image(int* errcode) {
  int width = 0, height = 0, colors = 0, bps = 0;
  get_mem_image_format(&width, &height, &colors, &bps);
  const std::size_t stride = static_cast<std::size_t>(width) * colors * (bps / 8);
  const std::size_t bytes = stride * static_cast<std::size_t>(height);
  auto* image =
      static_cast<libraw_processed_image_t*>(std::malloc(sizeof(libraw_processed_image_t) + bytes));
  if (image == nullptr) {
    if (errcode) *errcode = CODE_NO_BITMAP_MEMORY;
    return nullptr;
  }
  advise_huge_pages(image, sizeof(libraw_processed_image_t) + bytes);
  std::memset(image, 0, sizeof(libraw_processed_image_t));
  image->type = LIBRAW_IMAGE_BITMAP;
  image->height = static_cast<ushort>(height);
  image->width = static_cast<ushort>(width);
  image->colors = static_cast<ushort>(colors);
  image->bits = static_cast<ushort>(bps);
  image->data_size = static_cast<unsigned>(bytes);
  copy_mem_image_in_parts(image->data, stride);
  if (errcode) *errcode = 0;
  return image;
}

template <class Row>
void PaLibRaw::for_output_rows(Row&& row) {
  auto& s = imgdata.sizes;
  auto& o = imgdata.params;
  if (libraw_internal_data.output_data.histogram) {
    // Automatic brightening is always off here, so the white point is fixed.
    const int white = 0x2000;
    gamma_curve(o.gamm[0], o.gamm[1], 2, static_cast<int>((white << 3) / o.bright));
  }
  const auto saved_iheight = s.iheight, saved_iwidth = s.iwidth, saved_width = s.width,
             saved_height = s.height;
  s.iheight = s.height;
  s.iwidth = s.width;
  if (s.flip & 4) std::swap(s.height, s.width);
  const int cstep = flip_index(0, 1) - flip_index(0, 0);
  const int colors = imgdata.idata.colors;
  const int width = s.width;
  const ushort* curve = imgdata.color.curve;
  try {
    run_bands(even_split(s.height, thread_budget()),
              [&](std::size_t, std::size_t start, std::size_t end) {
                for (int r = static_cast<int>(start); r < static_cast<int>(end); ++r)
                  row(r, imgdata.image + flip_index(r, 0), cstep, width, colors, curve);
              });
  } catch (...) {
    s.iheight = saved_iheight, s.iwidth = saved_iwidth, s.width = saved_width,
    s.height = saved_height;
    throw;
  }
  s.iheight = saved_iheight, s.iwidth = saved_iwidth, s.width = saved_width,
  s.height = saved_height;
}

void PaLibRaw::copy_mem_image_in_parts(std::uint8_t* data, std::size_t stride) {
  if ((imgdata.progress_flags & LIBRAW_PROGRESS_THUMB_MASK) < LIBRAW_PROGRESS_PRE_INTERPOLATE)
    return;
  for_output_rows(
      [&](int row, const ushort(*src)[4], int cstep, int width, int colors, const ushort* curve) {
        auto* out = reinterpret_cast<std::uint16_t*>(data + static_cast<std::size_t>(row) * stride);
        for (int col = 0; col < width; ++col, src += cstep)
          for (int c = 0; c < colors; ++c) *out++ = curve[(*src)[c]];
      });
}

void PaLibRaw::copy_float_image(float* out, std::size_t pixels, float scale) {
  if ((imgdata.progress_flags & LIBRAW_PROGRESS_THUMB_MASK) < LIBRAW_PROGRESS_PRE_INTERPOLATE) {
    // Nothing to copy yet, as the 16-bit copy leaves its bitmap: black rather than stale memory.
    std::fill(out, out + pixels * 3, 0.0f);
    return;
  }
  for_output_rows(
      [&](int row, const ushort(*src)[4], int cstep, int width, int, const ushort* curve) {
        float* o = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 3;
        for (int col = 0; col < width; ++col, src += cstep, o += 3) {
          o[0] = static_cast<float>(curve[(*src)[0]]) * scale;
          o[1] = static_cast<float>(curve[(*src)[1]]) * scale;
          o[2] = static_cast<float>(curve[(*src)[2]]) * scale;
        }
      });
}

void PaLibRaw::crxLoadFinalizeLoopE3(void* img, int plane_height) {
  if (plane_height <= 0) return;
  run_bands(even_split(static_cast<std::size_t>(plane_height), thread_budget()),
            [&](std::size_t, std::size_t start, std::size_t end) {
              for (std::size_t i = start; i < end; ++i)
                crxConvertPlaneLineDf(img, static_cast<int>(i));
            });
}

int PaLibRaw::xtrans_bands(int passes, unsigned threads) {
  const int W = imgdata.sizes.width;
  const int H = imgdata.sizes.height;
  const auto bands = xtrans_split(H, threads == 0 ? thread_budget() : threads);
  if (bands.size() < 2 || W < 512 || W != imgdata.sizes.iwidth || H != imgdata.sizes.iheight ||
      imgdata.idata.filters != 9) {
    xtrans_interpolate(passes);
    return 1;
  }
  using Pixel = ushort[4];
  // Every band works on a private copy of its source rows; allocation failures surface here,
  // before any band starts.
  std::vector<std::unique_ptr<Pixel[]>> buffers;
  buffers.reserve(bands.size());
  for (const auto& b : bands) {
    const std::size_t n = static_cast<std::size_t>(b.src_end - b.src_start) * W;
    buffers.emplace_back(new Pixel[n]);
    std::memcpy(buffers.back().get(), imgdata.image + static_cast<std::size_t>(b.src_start) * W,
                n * sizeof(Pixel));
  }
  std::vector<Band> runner_bands(bands.size());
  for (std::size_t i = 0; i < bands.size(); ++i) runner_bands[i] = {i, i + 1};
  std::vector<std::exception_ptr> failures(bands.size());
  run_bands(runner_bands, [&](std::size_t b, std::size_t, std::size_t) {
    const auto& band = bands[b];
    try {
      auto tmp = std::make_unique<PaLibRaw>();
      auto& d = tmp->imgdata;
      d.idata.colors = imgdata.idata.colors;
      d.idata.filters = imgdata.idata.filters;
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
          d.idata.xtrans[r][c] = imgdata.idata.xtrans[(band.src_start + r) % 6][c];
      std::memcpy(d.color.rgb_cam, imgdata.color.rgb_cam, sizeof d.color.rgb_cam);
      const int rows = band.src_end - band.src_start;
      d.sizes.width = d.sizes.iwidth = static_cast<ushort>(W);
      d.sizes.height = d.sizes.iheight = static_cast<ushort>(rows);
      d.image = buffers[b].get();
      try {
        tmp->xtrans_interpolate(passes);
      } catch (...) {
        d.image = nullptr;
        throw;
      }
      d.image = nullptr;
      const std::size_t first = static_cast<std::size_t>(band.out_start - band.src_start) * W;
      const std::size_t count = static_cast<std::size_t>(band.out_end - band.out_start) * W;
      std::memcpy(imgdata.image + static_cast<std::size_t>(band.out_start) * W,
                  buffers[b].get() + first, count * sizeof(Pixel));
    } catch (...) {
      failures[b] = std::current_exception();
    }
  });
  buffers.clear();
  for (auto& f : failures)
    if (f) std::rethrow_exception(f);
  return static_cast<int>(bands.size());
}

// ---------------------------------------------------------------------------------------------
// Parallel decoders

void PaLibRaw::fuji_decode_loop(const struct fuji_compressed_params* common_info, int count,
                                INT64* offsets, unsigned* sizes) {
  auto* stream = dynamic_cast<PaStream*>(libraw_internal_data.internal_data.input);
  if (stream == nullptr || count <= 1) {
    LibRaw::fuji_decode_loop(common_info, count, offsets, sizes);
    return;
  }
  decode_strips(
      *stream, static_cast<std::size_t>(count), libraw_internal_data.unpacker_data.data_error,
      [&](std::size_t i) {
        fuji_decode_strip(common_info, static_cast<int>(i), offsets[i], sizes[i]);
      },
      [&] { LibRaw::fuji_decode_loop(common_info, count, offsets, sizes); });
}

void PaLibRaw::crxLoadDecodeLoop(void* img, int planes) {
  auto* stream = dynamic_cast<PaStream*>(libraw_internal_data.internal_data.input);
  if (stream == nullptr || planes <= 1) {
    LibRaw::crxLoadDecodeLoop(img, planes);
    return;
  }
  decode_planes(
      *stream, static_cast<std::size_t>(planes),
      [&](std::size_t i) { return crxDecodePlane(img, static_cast<std::uint32_t>(i)); },
      [&] { derror(); });
}

#if LIBRAW_VERSION >= LIBRAW_MAKE_VERSION(0, 22, 0)
void PaLibRaw::pana8_decode_loop(void* data) {
  auto* stream = dynamic_cast<PaStream*>(libraw_internal_data.internal_data.input);
  const int stripes = libraw_internal_data.unpacker_data.pana8.stripe_count;
  const bool ran = stream != nullptr && stripes > 0 &&
                   decode_stripes(
                       *stream, static_cast<std::size_t>(stripes),
                       [&](std::size_t i) { return pana8_decode_strip(data, static_cast<int>(i)); },
                       [&] { LibRaw::pana8_decode_loop(data); });
  if (!ran) LibRaw::pana8_decode_loop(data);
}
#endif

}  // namespace pa
