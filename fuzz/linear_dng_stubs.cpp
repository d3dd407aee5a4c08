// The linear DNG loader lives beside the LibRaw layer, which it never calls for a linear DNG;
// these stand-ins keep LibRaw out of the fuzzer and trap if anything ever calls them.
#include "pa_raw.hpp"

extern "C" {
std::int32_t pa_raw_info(const std::uint8_t*, std::size_t, RawInfo*) {
  __builtin_trap();
}
void pa_raw_free_image(void*) {
  __builtin_trap();
}
void pa_raw_image_info(const void*, std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*,
                       std::int32_t*, const std::uint8_t**, std::uint32_t*) {
  __builtin_trap();
}
std::int32_t pa_raw_thumbnail(const std::uint8_t*, std::size_t, void**, std::int32_t*) {
  __builtin_trap();
}
const char* pa_raw_strerror(std::int32_t) {
  __builtin_trap();
}
}
