/*
 * Turns a camera file's bytes into the core's FullDecode in two stages: decode_light obtains
 * linear pixels with their metadata, and decode_full passes them through highlights::prepare and
 * derives the dust and shot data from the result. The linear DNG loader gets the first try, and
 * LibRaw takes whatever it declines. The core reaches decode_full through the function pointer
 * that install_full_decoder registers.
 */
#include "fulldecode.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "demosaic/mod.hpp"
#include "dust/mod.hpp"
#include "highlights.hpp"
#include "hugemem_reuse.hpp"
#include "lib.hpp"
#include "pa_raw.hpp"
#include "raw/linear.hpp"

namespace editor_raw {

std::expected<DecodedRaw, RawError> decode_light(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t kind, std::uint32_t quality,
                                                 const std::int32_t* cancel) {
  if (auto dng = load_linear_dng(bytes, false, true)) return std::move(*dng);
  RawInfo info{};
  FloatTarget target;
  const std::int32_t code =
      pa_raw_decode_floats(bytes.data(), bytes.size(), 0, static_cast<std::int32_t>(quality),
                           demosaic::hooks_for(kind), &info, target.sink(), cancel);
  // The decoder wrote its pixels into target through the sink, so target has to outlive that call;
  // finish either moves the buffer into the record or turns the code into an error.
  auto made = target.finish(code, info);
  if (auto* e = std::get_if<RawError>(&made)) return std::unexpected(std::move(*e));
  return std::move(std::get<DecodedRaw>(made));
}

std::expected<gpu::develop::FullDecode, gpu::develop::DecodeFailure> decode_full(
    std::span<const std::uint8_t> bytes, std::uint32_t kind, std::uint32_t quality,
    const std::int32_t* cancel) {
  const auto start = std::chrono::steady_clock::now();
  // The demosaic's planes are freed just before the decoded image's are made, of one size.
  const hugemem::ReuseScope reuse;
  auto decoded = decode_light(bytes, kind, quality, cancel);
  if (!decoded)
    return std::unexpected(
        gpu::develop::DecodeFailure{decoded.error().code, std::move(decoded.error().text)});
  auto prepared = highlights::prepare(linear_image(std::move(*decoded)), bytes, false, kind,
                                      quality, true, start);
  // Has to come before the return statement, which moves prepared.decoded into the shared pointer.
  auto dust = gpu::develop::dust_of(prepared.decoded);
  return gpu::develop::FullDecode{std::make_shared<const raw::Decoded>(std::move(prepared.decoded)),
                                  gpu::develop::shot_from(prepared.shot), std::move(dust)};
}

void install_full_decoder() {
  gpu::develop::set_full_decoder(&decode_full);
  // Film scans with an infrared plane are repaired by the infrared dust removal.
  gpu::develop::set_scan_repair(&dust::repair_scan);
}

}  // namespace editor_raw
