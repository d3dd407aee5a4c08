// The session's GPU develop functions refuse a call that names no decode or no source before any
// GPU work starts, so a session bug shows as a failed develop rather than a crash.
#include "session/gpu.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

TEST(GpuDevelop, ACallWithoutDecodeOrSourceFails) {
  const document::RawSource source;
  const auto decoded = std::make_shared<const raw::Decoded>();
  const session::DevelopFn develop = session::gpu_develop();
  const session::PartFn part = session::gpu_part();
  const struct {
    const document::RawSource* source;
    std::shared_ptr<const raw::Decoded> decoded;
  } cases[] = {{nullptr, decoded}, {&source, nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    session::DevelopCall call;
    call.source = c.source;
    call.decoded = c.decoded;
    const auto got = develop(call);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), gpu::GpuError::Failed);
    session::PartCall pc;
    pc.source = c.source;
    pc.decoded = c.decoded;
    std::optional<gpu::develop::PartCache> cache;
    const auto part_got = part(pc, cache);
    ASSERT_FALSE(part_got);
    EXPECT_EQ(part_got.error(), gpu::GpuError::Failed);
    EXPECT_FALSE(cache);  // nothing was made to keep
  }
}

}  // namespace
