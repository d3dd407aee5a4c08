/*
 * Converts pixels between CPU float arrays and GPU textures in both directions. Each transfer
 * first asks for the texture's own host memory and works there directly; without it, rows go
 * through staging buffers in pieces sized by BUDGET. The read-backs share read_rows, which hands
 * mapped rows to a callback that converts them, either into a vector or into raster tiles. Uploads
 * can go through a small list in the context, guarded by its mutex, whose dropped textures are
 * recycled. Row conversion runs on parallel jobs, while submitting and waiting stay on the calling
 * thread.
 */
#include "gpu/transfer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

#include "gpu/host_texels.hpp"
#include "hash.hpp"
#include "job.hpp"

namespace gpu::transfer {

namespace {
constexpr std::uint64_t RGBA32 = 16;
// At 16 bytes a texel this is 128 MiB; a larger upload still succeeds but is not kept in the list.
constexpr std::uint64_t UPLOAD_CACHE_MAX_TEXELS = 8'388'608;

float finite_or_zero(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

constexpr std::uint64_t RGBA16F = 8;

// An IEEE half as float: every half value, subnormals, infinities and NaN included, is exact.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1fu, man = h & 0x3ffu;
  float v = 0.0f;
  if (exp == 0) {
    // Exponent 0 has no implicit leading bit, so the value is the mantissa times 2^-24, which
    // covers zero as well.
    v = std::ldexp(float(man), -24);
  } else if (exp == 31) {
    v = man ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else {
    // The implicit bit makes the mantissa an 11-bit integer, hence 25 where the bias is 15: 0x3C00
    // has exponent 15 and mantissa 0, giving 1024 x 2^-10 = 1.
    v = std::ldexp(float(man | 0x400u), int(exp) - 25);
  }
  return sign ? -v : v;
}

// The bytes of one texel as read back, for a float or half-float RGBA texture.
std::uint64_t texel_size(const Texture& t) {
  return t.format == Format::Rgba16Float ? RGBA16F : RGBA32;
}

// Texel x of a read-back row as four floats.
void load_texel(const std::byte* row, std::uint64_t x, bool half, float (&texel)[4]) {
  if (!half) {
    std::memcpy(texel, row + x * RGBA32, sizeof texel);
    return;
  }
  std::uint16_t h[4];
  std::memcpy(h, row + x * RGBA16F, sizeof h);
  for (int k = 0; k < 4; ++k) texel[k] = half_to_float(h[k]);
}

// Picks columns [x0, x1) of each chunk row into the result, rows in parallel.
template <class T, class Convert>
void pick_rows(std::vector<T>& out, std::uint64_t y0, std::uint64_t x0, std::uint64_t x1,
               std::uint64_t y, std::uint64_t rows, std::span<const std::byte> mapped,
               std::uint64_t padded, bool half, Convert conv) {
  const std::uint64_t w = x1 - x0;
  job::parallel_for(rows, [&](std::size_t i) {
    const std::byte* row = mapped.data() + i * padded;
    // The output starts at row y0 and column x0, not at the texture's origin. With y0 = 100, a
    // chunk at y = 164, i = 2 and w = 50, the row lands at element 66 x 50 = 3300. Each task has a
    // row of its own, so the tasks need no lock.
    T* dst = out.data() + (y + i - y0) * w;
    for (std::uint64_t x = x0; x < x1; ++x) {
      float texel[4];
      load_texel(row, x, half, texel);
      dst[x - x0] = conv(texel);
    }
  });
}

// A half-open rectangle after clamping. It may be inverted, so the count tests for emptiness
// before subtracting unsigned values.
struct Clamped {
  std::uint64_t y0, y1, x0, x1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  std::size_t count() const { return empty() ? 0 : (x1 - x0) * (y1 - y0); }
};

Clamped clamp_rect(const Texture& t, std::uint64_t y0, std::uint64_t y1, std::uint64_t x0,
                   std::uint64_t x1) {
  // y0 needs no clamp: one past the height ends up at or above the clamped y1, which counts as
  // empty.
  return {y0, std::min(y1, t.height), std::min(x0, t.width), std::min(x1, t.width)};
}

// The shared shape of every read-back of RGBA float texels: clamp, allocate zeroed, read the
// rows in chunks and convert the wanted columns.
template <class T, class Convert>
std::expected<std::vector<T>, GpuError> read_texels(GpuContext& c, const Texture& t,
                                                    std::uint64_t y0, std::uint64_t y1,
                                                    std::uint64_t x0, std::uint64_t x1,
                                                    Convert conv) {
  const Clamped r = clamp_rect(t, y0, y1, x0, x1);
  std::vector<T> out(r.count(), T{});
  // An empty rectangle is a success with no elements and never reaches the device.
  if (r.empty()) return out;
  const bool half = t.format == Format::Rgba16Float;
  const bool ok = read_rows(
      c, t, r.y0, r.y1, texel_size(t),
      [&](std::uint64_t y, std::uint64_t rows, std::span<const std::byte> m, std::uint64_t p) {
        pick_rows(out, r.y0, r.x0, r.x1, y, rows, m, p, half, conv);
      });
  if (!ok) return std::unexpected(GpuError::Failed);
  return out;
}

Rgb to_rgb(const float* t) {
  return {t[0], t[1], t[2]};
}

std::uint16_t q16(float v) {
  // The negated comparison is what catches NaN, since every ordered comparison with it is false.
  if (!(v > 0.0f)) return 0;  // NaN and negatives
  // Values from 1 up, infinity included, stop here, because converting an out-of-range float to an
  // integer is undefined. Below that the result rounds to nearest: 0.5 gives 32767.5 + 0.5, so
  // 32768.
  if (v >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
}

}  // namespace

// There are three outcomes to tell apart: an error when host access fails, a result with null data
// when the caller must use staging, and a result whose memory may be used at once.
std::expected<hal::HostTexels, GpuError> host_texels(GpuContext& c, const Texture& t) {
  if (!t.handle()) return hal::HostTexels{};
  hal::settle_texels(*t.handle());
  const hal::HostTexels texels = hal::host_texels(*t.handle());
  if (!texels.data) return texels;
  const hal::BindingResource used[] = {hal::ReadTexture{t.handle()}};
  if (!hal::host_access(*c.device, used)) return std::unexpected(GpuError::Failed);
  return texels;
}

std::uint64_t rows_per_band(std::uint64_t width) {
  // A width of 4096 takes 65536 bytes a row, so a band has 512 rows. The minimum of 1 keeps the
  // upload loop advancing when a single row exceeds the budget. The width must not be 0;
  // upload_rgba returns before calling with that.
  return std::max<std::uint64_t>(1, BUDGET / (width * RGBA32));
}

std::uint64_t padded_row(std::uint64_t width, std::uint64_t bytes_per_texel) {
  // 100 texels of 16 bytes are 1600 bytes, padded to 1792.
  return (width * bytes_per_texel + 255) / 256 * 256;
}

std::uint64_t rows_per_chunk(std::uint64_t padded) {
  // The padded size must not be 0. As with the bands, at least one row keeps the read loop
  // advancing.
  return std::max<std::uint64_t>(1, BUDGET / padded);
}

void upload_rgba(GpuContext& c, const Texture& t, std::span<const Rgb> pixels) {
  const std::uint64_t w = t.width, h = t.height;
  // Too few pixels make this return without writing, and no error reaches the caller.
  if (w == 0 || h == 0 || pixels.size() < w * h) return;  // the caller's precondition
  const auto direct = host_texels(c, t);
  if (!direct) return;  // the device is lost; the next use reports it
  if (std::byte* texels = direct->data) {
    // Converted straight into the texture's own memory, rows in parallel: no staging buffer
    // and no copy on the device's queue.
    const std::uint64_t pitch = direct->row_pitch;
    job::parallel_for(h, [&](std::size_t y) {
      const Rgb* src = pixels.data() + y * w;
      float* dst = reinterpret_cast<float*>(texels + y * pitch);
      for (std::uint64_t x = 0; x < w; ++x) {
        dst[x * 4] = finite_or_zero(src[x][0]);
        dst[x * 4 + 1] = finite_or_zero(src[x][1]);
        dst[x * 4 + 2] = finite_or_zero(src[x][2]);
        dst[x * 4 + 3] = 1.0f;
      }
    });
    return;
  }
  const std::uint64_t band = rows_per_band(w);
  for (std::uint64_t y = 0; y < h; y += band) {
    // The last band takes what is left: 1200 rows in bands of 512 go as 512, 512 and 176.
    const std::uint64_t rows = std::min(band, h - y);
    // Each band is converted straight into its staging block: the pool's memory is already in
    // place, so no CPU band buffer and no second copy are needed.
    auto staging = c.device->staging_buffer(w * rows * RGBA32, true);
    const auto mapped = staging->mapped_range(0, w * rows * RGBA32);
    // Bands before this one have already been submitted, so their rows are written even though the
    // upload stops here.
    if (mapped.empty()) return;  // the pool reported why
    job::parallel_for(rows, [&](std::size_t i) {
      const Rgb* src = pixels.data() + (y + i) * w;
      float* dst = reinterpret_cast<float*>(mapped.data()) + i * w * 4;
      for (std::uint64_t x = 0; x < w; ++x) {
        dst[x * 4] = finite_or_zero(src[x][0]);
        dst[x * 4 + 1] = finite_or_zero(src[x][1]);
        dst[x * 4 + 2] = finite_or_zero(src[x][2]);
        dst[x * 4 + 3] = 1.0f;
      }
    });
    staging->unmap();
    auto enc = c.device->create_command_encoder();
    // Upload rows are packed tightly at w x 16 bytes, unlike the read-back rows, which are padded
    // to 256.
    enc.copy_buffer_to_texture(staging, 0, w * RGBA32, t.handle(), 0, y, w, rows);
    std::vector<hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    c.device->submit(std::move(cbs));
  }
}

// The seed is fixed, so equal inputs always give equal keys. Large inputs are only sampled, so a
// change that falls between samples leaves the key as it was: the identity has to change whenever
// the pixels do.
std::uint64_t upload_key(std::uint64_t identity, std::span<const Rgb> pixels, std::uint64_t width,
                         std::uint64_t height) {
  hash::SipHasher13 h(0, 0);
  const std::uint64_t count = pixels.size();
  h.write_u64(identity);
  h.write_u64(count);
  h.write_u64(width);
  h.write_u64(height);
  if (count != 0) {
    // Below 16382 pixels the step is 1 and every triple is hashed. A million pixels give a step of
    // 122 and 8197 samples.
    const std::uint64_t step = std::max<std::uint64_t>(1, count / 8191);
    for (std::uint64_t i = 0; i < count; i += step) {
      h.write_u64(3);
      h.write(std::as_bytes(std::span(pixels[i])));
    }
  }
  return h.finish();
}

std::pair<std::uint64_t, std::shared_ptr<Texture>> upload_cached(GpuContext& c,
                                                                 std::uint64_t identity,
                                                                 std::span<const Rgb> pixels,
                                                                 std::uint64_t width,
                                                                 std::uint64_t height) {
  const std::uint64_t key = upload_key(identity, pixels, width, height);
  std::shared_ptr<Texture> tex;
  std::vector<Texture> released;
  {
    // The lock is held through the upload, so a second caller with the same key waits and then
    // finds the finished entry instead of uploading again. A hit does not move its entry, so the
    // list stays in order of insertion.
    std::lock_guard lk(c.uploads_mutex);
    for (const auto& [k, t] : c.uploads)
      if (k == key) return {key, t};
    tex = std::make_shared<Texture>(upload_texture(c, width, height));
    upload_rgba(c, *tex, pixels);
    if (width * height <= UPLOAD_CACHE_MAX_TEXELS) {
      // Cutting to one entry before inserting leaves at most two: the new one in front and the
      // previous newest.
      released = cut_uploads(c);
      c.uploads.insert(c.uploads.begin(), {key, tex});
    }
  }
  // Recycling comes after the block so that the uploads mutex is no longer held.
  keep_uploads(c, std::move(released));
  return {key, tex};
}

// The format is fixed because upload_rgba writes four 32-bit floats per texel.
Texture upload_texture(GpuContext& c, std::uint64_t width, std::uint64_t height) {
  if (auto pooled = c.take_texture(width, height, Format::Rgba32Float)) return std::move(*pooled);
  return new_texture(*c.device, width, height, Format::Rgba32Float);
}

// Call with the uploads mutex held, as upload_cached does. Entries leave from the back, the oldest
// first, and the front one stays.
std::vector<Texture> cut_uploads(GpuContext& c) {
  std::vector<Texture> released;
  while (c.uploads.size() > 1) {
    auto& t = c.uploads.back().second;
    // Only a texture that the list alone owns is moved out for reuse; moving a shared one would
    // empty it under its other holders, who instead keep it alive.
    if (t && t.use_count() == 1) released.push_back(std::move(*t));
    c.uploads.pop_back();
  }
  return released;
}

void keep_uploads(GpuContext& c, std::vector<Texture> released) {
  if (!released.empty()) c.return_textures(std::move(released));
}

bool map_and_wait(GpuContext& c, const std::shared_ptr<hal::Buffer>& b, std::uint64_t offset,
                  std::uint64_t size) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<std::promise<bool>>();
  auto result = channel->get_future();
  // The callback owns both shared objects, so it can still run after this function has returned
  // early. The answer is set before the flag, so a set flag means the future is ready.
  c.device->map_read(b, offset, size, [done, channel](bool ok) {
    channel->set_value(ok);
    done->store(true);
  });
  // No OpenGL backend here: wait for the latest submission in steps of 2 ms.
  while (!done->load()) {
    // An empty submission yields an index for the device to wait on. A timeout falls through to
    // another round.
    const std::uint64_t index = c.device->submit({});
    const auto r = c.device->wait(index, 2'000'000);
    if (r == hal::WaitResult::Done) break;
    if (r == hal::WaitResult::Failed) {
      // The callback may have run while the wait was failing, so the flag is checked again.
      // Without an answer this returns instead of blocking on the future.
      if (!done->load()) return false;
      break;
    }
  }
  // A loss fails every pending map, so the channel always gets its answer.
  return result.get();
}

// Callers must keep y1 within the texture's height. The mapped bytes are valid only during the
// callback, and the callback must step by the stride it is given, since the direct path passes the
// texture's own pitch.
bool read_rows(GpuContext& c, const Texture& t, std::uint64_t y0, std::uint64_t y1,
               std::uint64_t bytes_per_texel,
               const std::function<void(std::uint64_t, std::uint64_t, std::span<const std::byte>,
                                        std::uint64_t)>& rows) {
  if (y0 >= y1) return true;
  const auto direct = host_texels(c, t);
  if (!direct) return false;
  if (const std::byte* texels = direct->data) {
    // The texture's memory is read where it lies, all rows at once: it is no staging buffer,
    // so the staging limit does not apply.
    const std::uint64_t pitch = direct->row_pitch;
    // The span ends with the last row's texels, not its padding: 3 rows with pitch 1792 and 1600
    // bytes of texels make 2 x 1792 + 1600 = 5184 bytes.
    rows(y0, y1 - y0,
         std::span<const std::byte>(texels + y0 * pitch,
                                    (y1 - y0 - 1) * pitch + t.width * bytes_per_texel),
         pitch);
    return true;
  }
  const std::uint64_t padded = padded_row(t.width, bytes_per_texel);
  const std::uint64_t per_chunk = rows_per_chunk(padded);
  // No chunk is larger than the first, so one buffer sized for it serves them all.
  auto staging = c.device->staging_buffer(padded * std::min(y1 - y0, per_chunk), false);
  for (std::uint64_t y = y0; y < y1; y += per_chunk) {
    const std::uint64_t r = std::min(per_chunk, y1 - y);
    auto enc = c.device->create_command_encoder();
    enc.copy_texture_to_buffer(t.handle(), y, r, staging, padded);
    std::vector<hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    c.device->submit(std::move(cbs));
    // Each chunk is waited for and consumed before the next copy overwrites the buffer.
    if (!map_and_wait(c, staging, 0, r * padded)) return false;
    auto mapped = staging->mapped_range(0, r * padded);
    if (mapped.empty()) {
      staging->unmap();
      return false;
    }
    rows(y, r, mapped, padded);
    staging->unmap();
  }
  return true;
}

std::expected<std::vector<Rgb>, GpuError> read_back(GpuContext& c, const Texture& t,
                                                    std::uint64_t y0, std::uint64_t y1,
                                                    std::uint64_t x0, std::uint64_t x1) {
  return read_texels<Rgb>(c, t, y0, y1, x0, x1, to_rgb);
}

std::expected<Rgba16Or, GpuError> read_back_rgba16(GpuContext& c, const Texture& t,
                                                   std::uint64_t y0, std::uint64_t y1,
                                                   std::uint64_t x0, std::uint64_t x1,
                                                   bool as_float) {
  // The float form fills the RGB alternative of the variant, unclamped and without alpha; the
  // 16-bit form clamps to 0..1 and sets alpha opaque.
  if (as_float) return read_back(c, t, y0, y1, x0, x1);
  return read_texels<raster::Rgba16>(c, t, y0, y1, x0, x1, [](const float* p) {
    return raster::Rgba16{q16(p[0]), q16(p[1]), q16(p[2]), 65535};
  });
}

std::expected<RgbaOr, GpuError> read_back_rgba(GpuContext& c, const Texture& t, std::uint64_t y0,
                                               std::uint64_t y1, std::uint64_t x0, std::uint64_t x1,
                                               bool as_float) {
  if (as_float) return read_back(c, t, y0, y1, x0, x1);
  return read_texels<raster::Rgba>(c, t, y0, y1, x0, x1, [](const float* p) {
    // The texture's alpha is replaced by 1 here, whereas read_back_region keeps it.
    return raster::Rgba{p[0], p[1], p[2], 1.0f};
  });
}

std::expected<std::vector<raster::Rgba>, GpuError> read_back_region(GpuContext& c, const Texture& t,
                                                                    std::uint64_t y0,
                                                                    std::uint64_t y1,
                                                                    std::uint64_t x0,
                                                                    std::uint64_t x1) {
  return read_texels<raster::Rgba>(c, t, y0, y1, x0, x1, [](const float* p) {
    return raster::Rgba{p[0], p[1], p[2], p[3]};
  });
}

// The rectangle is in raster coordinates and must not start before the origin, as the unsigned
// subtractions would wrap. Only its bottom is clamped to the texture, so its right edge must
// already lie within the texture's width.
std::expected<void, GpuError> read_back_into_tiles(GpuContext& c, const Texture& t,
                                                   raster::RgbaRaster& r, std::uint64_t origin_x,
                                                   std::uint64_t origin_y,
                                                   const raster::Rect& rect) {
  if (rect.empty()) return {};
  const std::uint64_t ty0 = rect.y0 - origin_y;
  const std::uint64_t ty1 = std::min(t.height, rect.y1 - origin_y);
  const bool half = t.format == Format::Rgba16Float;
  const bool ok = read_rows(
      c, t, ty0, ty1, texel_size(t),
      [&](std::uint64_t y, std::uint64_t rows, std::span<const std::byte> mapped,
          std::uint64_t padded) {
        const std::uint64_t first = y + origin_y, end = first + rows;  // raster rows of this chunk
        // Leaving early here also keeps the last-tile calculations below from subtracting 1 from a
        // zero tile count.
        if (rect.x0 >= r.width() || r.slot_count() == 0 || first >= r.height()) return;
        const std::uint64_t tile_row0 = first / raster::TILE;
        // The end is exclusive, hence the minus 1. If TILE were 256, raster rows 500 to 900 would
        // touch tile rows 1 to 3.
        const std::uint64_t tile_row1 = std::min((end - 1) / raster::TILE, r.tiles_y() - 1);
        const std::uint64_t tile_col0 = rect.x0 / raster::TILE;
        const std::uint64_t tile_col1 = std::min((rect.x1 - 1) / raster::TILE, r.tiles_x() - 1);
        // Each task owns one row of tiles, so no two write to the same tile. A tile that straddles
        // two chunks is filled in two callbacks, which read_rows makes one after the other.
        job::parallel_for(tile_row1 - tile_row0 + 1, [&](std::size_t k) {
          const std::uint64_t trow = tile_row0 + k;
          for (std::uint64_t tcol = tile_col0; tcol <= tile_col1; ++tcol) {
            const std::size_t slot = trow * r.tiles_x() + tcol;
            const std::uint64_t px0 = std::max(tcol * raster::TILE, rect.x0);
            const std::uint64_t px1 = std::min({(tcol + 1) * raster::TILE, rect.x1, r.width()});
            // The chunk's own bounds join the intersection because the mapped bytes hold no rows
            // outside it.
            const std::uint64_t py0 = std::max({trow * raster::TILE, rect.y0, first});
            const std::uint64_t py1 =
                std::min({(trow + 1) * raster::TILE, rect.y1, end, r.height()});
            if (px0 >= px1 || py0 >= py1) continue;
            auto tile = r.tile_mut(slot);
            for (std::uint64_t py = py0; py < py1; ++py) {
              const std::byte* row = mapped.data() + (py - first) * padded;
              for (std::uint64_t px = px0; px < px1; ++px) {
                float texel[4];
                // The source column counts from the texture's left edge, the destination from the
                // raster's. Half floats are widened here, so the copy below is always 16 bytes.
                load_texel(row, px - origin_x, half, texel);
                std::memcpy(&tile[raster::RgbaRaster::index_in_tile(px, py)], texel, RGBA32);
              }
            }
          }
        });
      });
  // Tiles filled from earlier chunks keep their new texels when a later chunk fails.
  if (!ok) return std::unexpected(GpuError::Failed);
  return {};
}

}  // namespace gpu::transfer
