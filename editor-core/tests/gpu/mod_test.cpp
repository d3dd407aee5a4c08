/*
 * Checks the GPU layer in two ways: context selection and back-off run on a scripted platform with
 * a hand-moved clock, while the batch, pool, memory and loss tests need a real device and skip
 * without one. The fake adapters yield null devices, so what is under test there is the slot's
 * bookkeeping. The real-device tests share the process's context, so a test that changes its
 * budget, its native flag or the cache folder puts the old value back. Some tests destroy the
 * device on purpose, and those after them get a new context. Shared counters are compared with a
 * value read just before, not with fixed totals.
 */
#include "gpu/mod.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gpu/hal.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/shader_cache.hpp"
#include "gpu/test_util.hpp"
#include "hooks.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using gpu_test::LogCapture;

// Builds a candidate whose limits lie above those the suitability test probes (32768 against 24576
// bytes of workgroup storage, 1024 against 16 for the group's y size), so a test that wants an
// unsuitable adapter lowers one value itself.
gpu::Candidate fake_adapter(std::string name, gpu::hal::DeviceType type, bool device_ok = true) {
  gpu::Candidate c;
  c.info.name = std::move(name);
  c.info.device_type = type;
  c.limits.max_texture_dimension_2d = 8192;
  c.limits.max_compute_workgroup_storage_size = 32768;
  c.limits.max_compute_invocations_per_workgroup = 1024;
  c.limits.max_compute_workgroup_size_x = 1024;
  c.limits.max_compute_workgroup_size_y = 1024;
  c.compute = true;
  c.storage = [](gpu::Format) { return true; };
  // Success here is an expected that holds a null pointer, and refusal is one that holds an error.
  // Code that opens such a candidate must look at the expected, not at the pointer, to tell them
  // apart.
  c.request_device =
      [device_ok](bool) -> std::expected<std::shared_ptr<gpu::hal::Device>, std::string> {
    if (!device_ok) return std::unexpected(std::string("refused"));
    return std::shared_ptr<gpu::hal::Device>();  // a fake device
  };
  return c;
}

// The slot takes ownership of this platform, so tests keep a plain reference to it and may use it
// as long as the slot lives. Time stands still unless a test moves `clock`.
struct FakePlatform : gpu::Platform {
  Clock::time_point clock = Clock::time_point(1000s);
  std::optional<gpu::Candidate> offered;  // the high-performance answer
  std::vector<gpu::Candidate> all;
  std::atomic<int> attempts{0};
  std::vector<std::string> opened;  // names whose device was requested, in order
  std::chrono::milliseconds attempt_delay{0};

  Clock::time_point now() override { return clock; }
  void new_instance() override {
    // The count stands for whole attempts, however many adapters are then tried within one. It is
    // atomic because one test calls the slot from two threads.
    ++attempts;
    std::this_thread::sleep_for(attempt_delay);
  }
  std::expected<gpu::Candidate, std::string> request_adapter(bool allow_fallback) override {
    // A request that allows a fallback is refused even when an adapter is offered, so software
    // adapters can reach the slot only through the enumeration.
    if (!allow_fallback && offered) return track(*offered);
    return std::unexpected(std::string("none offered"));
  }
  std::vector<gpu::Candidate> enumerate_adapters() override {
    std::vector<gpu::Candidate> out;
    for (const auto& c : all) out.push_back(track(c));
    return out;
  }
  // Works on a copy of the candidate and wraps its `request_device`, so the name is noted before
  // the inner function answers and refused devices are listed too. `inner` has to be copied out
  // first, or the wrapper would replace the function it is to call. The wrapper holds `this`, so
  // the candidate must not be opened after the platform is gone.
  gpu::Candidate track(gpu::Candidate c) {
    auto inner = c.request_device;
    c.request_device = [this, inner, name = c.info.name](bool u) {
      opened.push_back(name);
      return inner(u);
    };
    return c;
  }
};

// The failure is at 1000 s on the fake clock. Calls at 1029.9 s and at 999 s are answered from the
// back-off, and the one at 1030 s makes the second attempt, so the limit itself counts as elapsed.
TEST(GpuContextSlot, BackOffIsThirtyWholeSeconds) {
  LogCapture log;
  auto platform = std::make_unique<FakePlatform>();
  FakePlatform& p = *platform;
  gpu::ContextSlot slot(std::move(platform));
  EXPECT_EQ(slot.get().error(), gpu::GpuError::Unavailable);  // nothing at all
  EXPECT_EQ(p.attempts, 1);
  EXPECT_EQ(log.lines.at(0), "GPU: no adapter (none offered)");

  p.clock += 29900ms;
  EXPECT_FALSE(slot.get());
  EXPECT_EQ(p.attempts, 1);  // 29.9 s: no new attempt
  p.clock = Clock::time_point(1000s) - 1s;
  EXPECT_FALSE(slot.get());
  EXPECT_EQ(p.attempts, 1);  // a clock before the failure: no attempt
  p.clock = Clock::time_point(1000s) + 30s;
  p.all.push_back(fake_adapter("card", gpu::hal::DeviceType::DiscreteGpu));
  auto c = slot.get();
  ASSERT_TRUE(c);
  EXPECT_EQ(p.attempts, 2);  // 30.0 s: tried again
  EXPECT_EQ((*c)->name, "card (Vulkan)");
  // The side is reported as 0 although the candidate's limits say 8192: with a null device the
  // context does not take the figure from the candidate.
  EXPECT_EQ(log.lines.back(), "GPU: card (Vulkan) (textures up to 0 px)");
  EXPECT_EQ(*slot.get(), *c);  // shared afterwards
  EXPECT_EQ(p.attempts, 2);
}

TEST(GpuContextSlot, TwoThreadsMakeOneAttemptAndShareTheContext) {
  LogCapture log;
  auto platform = std::make_unique<FakePlatform>();
  FakePlatform& p = *platform;
  // Holds the first attempt open for 50 ms, so that the second thread very likely arrives while it
  // is running. That thread has to wait for the result and share it, neither starting an attempt
  // of its own nor getting an error.
  p.attempt_delay = 50ms;
  p.offered = fake_adapter("card", gpu::hal::DeviceType::DiscreteGpu);
  gpu::ContextSlot slot(std::move(platform));
  gpu::ContextRef a, b;
  std::thread t1([&] { a = *slot.get(); });
  std::thread t2([&] { b = *slot.get(); });
  t1.join();
  t2.join();
  EXPECT_EQ(p.attempts, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
}

TEST(GpuContextSlot, TriedAdapterIsNotRetriedAndSoftwareComesLast) {
  LogCapture log;
  auto platform = std::make_unique<FakePlatform>();
  FakePlatform& p = *platform;
  p.offered = fake_adapter("card", gpu::hal::DeviceType::DiscreteGpu, false);
  p.all = {fake_adapter("soft", gpu::hal::DeviceType::Cpu),
           fake_adapter("card", gpu::hal::DeviceType::DiscreteGpu, false),
           fake_adapter("igpu", gpu::hal::DeviceType::IntegratedGpu, false),
           fake_adapter("soft2", gpu::hal::DeviceType::Cpu)};
  gpu::ContextSlot slot(std::move(platform));
  auto c = slot.get();
  ASSERT_TRUE(c);
  // The offered card is refused first. In the enumeration the card is passed over as already
  // tried, the integrated adapter is refused, and then the first software adapter opens, although
  // it stands at the head of the list. The second software adapter is not opened, as a context
  // exists by then.
  EXPECT_EQ((std::vector<std::string>{"card", "igpu", "soft"}), p.opened);
  EXPECT_EQ(log.lines.at(0), "GPU: no device on card (Vulkan) (refused)");
  EXPECT_EQ((*c)->name, "soft (Vulkan)");
}

TEST(GpuContextSlot, LostContextIsReplacedButNotDuringBackOff) {
  LogCapture log;
  auto platform = std::make_unique<FakePlatform>();
  FakePlatform& p = *platform;
  p.offered = fake_adapter("card", gpu::hal::DeviceType::DiscreteGpu);
  gpu::ContextSlot slot(std::move(platform));
  auto first = *slot.get();
  // There is no device here that could report its loss, so the flag is set by hand. The slot must
  // look at it on the next call and make a new context at once, since a loss by itself starts no
  // back-off.
  first->lost->store(true);
  auto second = slot.get();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);

  (*second)->lost->store(true);
  // With nothing offered and an empty enumeration the attempt fails. Ten seconds later a good
  // adapter is there again, but 10 s is short of 30 s, so the slot still answers with the error.
  p.offered.reset();
  EXPECT_FALSE(slot.get());  // failed: back-off starts
  p.offered = fake_adapter("card", gpu::hal::DeviceType::DiscreteGpu);
  p.clock += 10s;
  EXPECT_EQ(slot.get().error(), gpu::GpuError::Unavailable);  // the lost one is not handed out
}

// Moves one limit at a time across its bound and puts it back before the next, so each refusal has
// a single cause: 24576 bytes pass and 24575 fail, and a y size of 15 fails.
TEST(GpuAdapterTest, WorkgroupStorageLimitAndStorageFormats) {
  auto c = fake_adapter("a", gpu::hal::DeviceType::DiscreteGpu);
  c.limits.max_compute_workgroup_storage_size = 24'576;
  EXPECT_TRUE(gpu::suitable(c));
  c.limits.max_compute_workgroup_storage_size = 24'575;
  EXPECT_FALSE(gpu::suitable(c));
  c.limits.max_compute_workgroup_storage_size = 24'576;
  c.limits.max_compute_workgroup_size_y = 15;
  EXPECT_FALSE(gpu::suitable(c));
  c.limits.max_compute_workgroup_size_y = 16;
  // The y size is back at its lowest accepted value, so the refusal comes from the one format the
  // adapter can't store to. The candidate stays like this for the `open_device` call below, whose
  // message names all the possible reasons together.
  c.storage = [](gpu::Format f) { return f != gpu::Format::Rg32Float; };
  EXPECT_FALSE(gpu::suitable(c));

  LogCapture log;
  EXPECT_FALSE(gpu::open_device(c));
  EXPECT_EQ(log.lines.at(0),
            "GPU: a (Vulkan) can't run the kernels (compute shaders, float storage textures, group "
            "size or memory)");
}

TEST(GpuContextLocks, GlGuardTakesNothingWithoutAnOpenGlBackend) {
  auto c = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  EXPECT_FALSE(c->gl_lock);
  gpu::GlGuard outer(*c);
  gpu::GlGuard inner(*c);  // nested use on one thread never deadlocks
  SUCCEED();
}

TEST(GpuBatch, SliceNamesCountRepeats) {
  const std::vector<std::string_view> names = {"lens", "cap_ratio", "cap_update", "cap_ratio",
                                               "cap_update"};
  // Names stand in the order of their first appearance, and repeats are counted even when they are
  // not adjacent: `cap_ratio` is second and fourth in the list. A name that occurs once gets no
  // count.
  EXPECT_EQ(gpu::slice_names(names), "lens, cap_ratio \u00d72, cap_update \u00d72");
}

TEST(GpuTexturePool, TrimsToTheBudgetNewestFirst) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // Small stand-ins for the 100 MiB records: the budget scaled by the same factor.
  const std::uint64_t unit = 64 * 64 * 16;
  const auto saved = ctx->pool_budget.load();
  // A 64 x 64 texture of 16-byte texels takes 65536 bytes, so the budget is 393232 bytes: room for
  // six of them and one single texel. The seven returned below come to 458752 bytes, one texture
  // too many.
  ctx->pool_budget = 6 * unit + 16;
  {
    std::lock_guard lk(ctx->pool_mutex);
    ctx->pool.clear();
  }
  std::vector<gpu::Texture> seven;
  for (int i = 0; i < 7; ++i)
    seven.push_back(gpu::new_texture(*ctx->device, 64, 64, gpu::Format::Rgba32Float));
  ctx->return_textures(std::move(seven));
  std::vector<gpu::Texture> one;
  one.push_back(gpu::new_texture(*ctx->device, 1, 1, gpu::Format::Rgba32Float));
  // Read while the small texture is still held, so its 16 bytes are in the count. An unchanged
  // count after the return shows that nothing was destroyed then: the seventh large texture had
  // gone with the first return, and the six left plus 16 bytes fill the budget exactly.
  const auto before = gpu::TEXTURE_BYTES.load();
  ctx->return_textures(std::move(one));
  EXPECT_EQ(gpu::TEXTURE_BYTES.load(), before);
  {
    std::lock_guard lk(ctx->pool_mutex);
    ASSERT_EQ(ctx->pool.size(), 7u);  // the 1 x 1 record first, then six of the seven
    EXPECT_EQ(ctx->pool.front().width, 1u);
  }
  EXPECT_EQ(gpu::memory_in_use().second, 6 * unit + 16);
  EXPECT_TRUE(ctx->take_texture(64, 64, gpu::Format::Rgba32Float));
  // The pool still holds textures of this size, but in another format, and a match needs both.
  EXPECT_FALSE(ctx->take_texture(64, 64, gpu::Format::R32Float));
  ctx->pool_budget = saved;
  std::lock_guard lk(ctx->pool_mutex);
  ctx->pool.clear();
}

// Frame-sized textures go into a list by format: one channel, two or four. Of the other sizes the
// four-channel 32-bit float texture is kept and the other two are dropped. A request for a plane
// of another size must leave the frame-sized plane alone, as a later pass may want it at full
// size.
TEST(GpuBatch, GiveBackSortsRecordsAndPlaneAvoidsTheFrameList) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::BatchTextures t;
  t.context = ctx;
  t.frame_width = 8;
  t.frame_height = 8;
  auto& dev = *ctx->device;
  t.give_back(gpu::new_texture(dev, 8, 8, gpu::Format::R32Float));
  t.give_back(gpu::new_texture(dev, 8, 8, gpu::Format::Rg32Float));
  t.give_back(gpu::new_texture(dev, 8, 8, gpu::Format::Rgba32Float));
  t.give_back(gpu::new_texture(dev, 4, 4, gpu::Format::Rgba32Float));
  t.give_back(gpu::new_texture(dev, 4, 4, gpu::Format::Rg32Float));    // destroyed
  t.give_back(gpu::new_texture(dev, 4, 4, gpu::Format::Rgba16Unorm));  // destroyed
  EXPECT_EQ(t.planes.size(), 1u);
  EXPECT_EQ(t.pairs.size(), 1u);
  EXPECT_EQ(t.images.size(), 1u);
  EXPECT_EQ(t.others.size(), 1u);
  const auto made = gpu::TEXTURES_MADE.load();
  gpu::Texture p = t.plane(4, 4);  // not from planes (frame size), nothing fits: a new one
  EXPECT_EQ(gpu::TEXTURES_MADE.load(), made + 1);
  EXPECT_EQ(t.planes.size(), 1u);
  gpu::Texture q = t.plane(8, 8);
  EXPECT_TRUE(t.planes.empty());
  t.drop_lists();
}

TEST(GpuParams, SharedByExactBitsUpToSixtyFourValues) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<float> a(64, 1.0f);
  EXPECT_EQ(gpu::params_buffer(*ctx, a), gpu::params_buffer(*ctx, a));
  std::vector<float> b(65, 1.0f);
  EXPECT_NE(gpu::params_buffer(*ctx, b), gpu::params_buffer(*ctx, b));
  // The two zeros compare equal as floats but differ in the sign bit. A cache that compared values
  // would hand a kernel the wrong one, so these must give two buffers.
  const float pz[] = {0.0f}, nz[] = {-0.0f};
  EXPECT_NE(gpu::params_buffer(*ctx, pz), gpu::params_buffer(*ctx, nz));
}

TEST(GpuParams, EvictsTheOldestQuarterAtTheLimit) {
  auto ctx = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  // A context without a device still keeps the cache's books (the buffers are null).
  for (int i = 0; i < 1024; ++i) {
    // Whole numbers up to 1023 are exact as floats, so each pass adds a new key and the cache
    // stands at its limit of 1024 after the loop.
    const float v[] = {float(i)};
    gpu::params_buffer(*ctx, v);
  }
  EXPECT_EQ(ctx->params.size(), 1024u);
  const float v[] = {-1.0f};
  gpu::params_buffer(*ctx, v);
  // The 1025th value brings the count down to 768, three quarters of 1024. Value 0, the oldest,
  // goes, while 300 lies beyond the oldest quarter (0 to 255) and stays.
  EXPECT_EQ(ctx->params.size(), 768u);
  const float oldest[] = {0.0f}, kept[] = {300.0f};
  // The key is the list of the floats' bit patterns, hence the cast.
  EXPECT_FALSE(ctx->params.count({std::bit_cast<std::uint32_t>(oldest[0])}));
  EXPECT_TRUE(ctx->params.count({std::bit_cast<std::uint32_t>(kept[0])}));
}

// The batch's recording is what these tests hold, so the kernel they record must not be handed
// to its native twin.
struct DeviceEngine {
  gpu::ContextRef ctx;
  // Must stay declared after `ctx`: members are initialised in the order of declaration, and this
  // one reads the flag through `ctx` before the constructor's body clears it. The destructor
  // writes it back because the context outlives the test.
  bool was = ctx->native;
  explicit DeviceEngine(gpu::ContextRef c) : ctx(std::move(c)) { ctx->native = false; }
  ~DeviceEngine() { ctx->native = was; }
  DeviceEngine(const DeviceEngine&) = delete;
  DeviceEngine& operator=(const DeviceEngine&) = delete;
};

TEST(GpuRun, ZeroGroupsRecordNothingAndTheBudgetFlushes) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const DeviceEngine device(ctx);
  gpu::Batch b(ctx);
  b.sliced = 1;
  auto out = gpu::new_texture(*ctx->device, 16, 16, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> bindings = {gpu::write(out)};
  // A zero in either direction makes the whole dispatch empty, so it must not count towards the
  // budget.
  gpu::run(b, "cmp_clear", bindings, 0, 5);
  EXPECT_EQ(b.invocations, 0u);
  gpu::run(b, "cmp_clear", bindings, 127, 256);
  // The kernel counts 256 invocations a group. 127 x 256 groups give 8323072, just under the
  // budget, and 128 x 256 give 8388608, which reaches it.
  EXPECT_EQ(b.invocations, 127u * 256 * 256);
  EXPECT_FALSE(b.pending);
  // Starts the count afresh, so that the next run reaches the budget by itself and not as a sum
  // with the last one.
  b.invocations = 0;
  gpu::run(b, "cmp_clear", bindings, 128, 256);
  EXPECT_EQ(b.invocations, 0u);  // exactly the budget: a slice went out
  EXPECT_TRUE(b.pending);
  ctx->wait_idle();
}

TEST(GpuRun, SecondFlushWaitsForTheFirstSlice) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::Batch b(ctx);
  b.sliced = 1;
  auto out = gpu::new_texture(*ctx->device, 64, 64, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> bindings = {gpu::write(out)};
  gpu::run(b, "cmp_clear", bindings, 4, 4);
  b.flush();
  ASSERT_TRUE(b.pending);
  // Copied out, because the second flush replaces the batch's pending value with its own.
  const auto first = *b.pending;
  gpu::run(b, "cmp_clear", bindings, 4, 4);
  b.flush();
  EXPECT_GT(*b.pending, first);
  // A timeout of zero doesn't wait, so `Done` means the first slice had completed before the
  // second `flush` returned. At most one slice is thus left in flight behind the batch.
  EXPECT_EQ(ctx->device->wait(first, 0), gpu::hal::WaitResult::Done);  // already complete
  bool done = false;
  // The callback writes to a local through a reference, so it has to have run by the time
  // `wait_idle` returns.
  ctx->device->on_submitted_work_done([&](bool ok) { done = ok; });
  ctx->wait_idle();
  EXPECT_TRUE(done);
}

TEST(GpuRun, PlaceholdersAreMadeOnceForAllThreads) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const gpu::Texture* seen[2] = {};
  // The thread and the test race to the first use. They write different elements, and the results
  // are compared after the join, so the array needs no lock.
  std::thread t([&] { seen[0] = &ctx->placeholders().first; });
  seen[1] = &ctx->placeholders().first;
  t.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(ctx->placeholders().second.width, 1u);
  EXPECT_EQ(ctx->placeholders().second.format, gpu::Format::R32Float);
}

TEST(GpuRun, UnslicedBatchNeverSubmits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::Batch b(ctx);
  auto out = gpu::new_texture(*ctx->device, 16, 16, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> bindings = {gpu::write(out)};
  // Three runs, each as large as the whole budget: a sliced batch would have sent out work, but
  // one without slices doesn't even count the invocations.
  for (int i = 0; i < 3; ++i) gpu::run(b, "cmp_clear", bindings, 128, 256);
  EXPECT_EQ(b.invocations, 0u);
  EXPECT_FALSE(b.pending);
  EXPECT_TRUE(b.names.empty());
}

TEST(GpuRun, BindingMismatchIsAValidationError) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const DeviceEngine device(ctx);
  auto r = gpu::guarded<int>([](const gpu::ContextRef& c) {
    gpu::Batch b(c);
    auto out = gpu::new_texture(*c->device, 4, 4, gpu::Format::Rgba32Float);
    const std::vector<gpu::Binding> wrong = {gpu::read(out)};  // a storage texture is declared
    LogCapture log;
    gpu::run(b, "cmp_clear", wrong, 1, 1);
    return std::expected<int, gpu::GpuError>(1);
  });
  // The function itself returned 1, so the failure comes from `guarded`, which lets a validation
  // error recorded during the call override the result.
  EXPECT_EQ(r.error(), gpu::GpuError::Failed);
}

TEST(GpuContextLoss, DestroyedDeviceGivesANewContextAndNoHang) {
  GPU_CONTEXT_OR_SKIP(ctx);
  LogCapture log;
  auto staging =
      ctx->device->create_buffer(256, gpu::hal::BUFFER_MAP_READ | gpu::hal::BUFFER_COPY_DST, false);
  // Stays at -1 until the callback runs, then becomes 0 or 1, so a callback that never came can be
  // told from a failed map. It is read straight after `destroy`, which therefore has to run the
  // callback before it returns.
  std::atomic<int> result{-1};
  ctx->device->map_read(staging, 0, 256, [&](bool ok) { result = ok; });
  ctx->device->destroy();
  EXPECT_EQ(result, 0);  // the pending map failed instead of waiting forever
  EXPECT_TRUE(ctx->is_lost());
  ctx->wait_idle();  // returns on a lost device
  {
    std::lock_guard lk(log.m);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "GPU: device lost (Destroyed): the device was destroyed");
  }
  auto next = gpu::context();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, ctx);
  EXPECT_FALSE((*next)->is_lost());
}

TEST(GpuBuffers, ManySmallBuffersShareBlocksWithoutOverlap) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // More small buffers than drivers allow memory allocations.
  std::vector<std::shared_ptr<gpu::hal::Buffer>> buffers;
  for (int i = 0; i < 5000; ++i) {
    // Each buffer holds its own number and the negative of it, so two that overlapped would show
    // up as wrong values when read back.
    const float v[] = {float(i), float(-i)};
    buffers.push_back(ctx->device->create_buffer_init(
        std::as_bytes(std::span(v)), gpu::hal::BUFFER_STORAGE | gpu::hal::BUFFER_COPY_SRC));
    ASSERT_TRUE(buffers.back()->valid());
  }
  buffers.erase(buffers.begin() + 10, buffers.begin() + 20);  // freed slots are reused
  const float v[] = {7.5f, 8.5f};
  buffers.push_back(ctx->device->create_buffer_init(
      std::as_bytes(std::span(v)), gpu::hal::BUFFER_STORAGE | gpu::hal::BUFFER_COPY_SRC));
  // The ten erased buffers lie before this one, so index 4000 is now the buffer made as number
  // 4010. Index 9 is the last one before the gap, and the one at the back was made after the slots
  // were freed.
  EXPECT_EQ(gpu_test::read_buffer(*ctx, buffers[4000], 2), (std::vector<float>{4010, -4010}));
  EXPECT_EQ(gpu_test::read_buffer(*ctx, buffers[9], 2), (std::vector<float>{9, -9}));
  EXPECT_EQ(gpu_test::read_buffer(*ctx, buffers.back(), 2), (std::vector<float>{7.5f, 8.5f}));
}

// What the spare-memory tests look at: a host texture's texels, the texture memory made so far,
// and textures destroyed, which happens once the work that set their layout retires too.
std::byte* spare_texels(const gpu::Texture& t) {
  // The tests compare this address to tell whether two textures that lived one after the other had
  // the same memory.
  return gpu::hal::host_texels(*t.handle()).data;
}
std::uint64_t texture_memory_made() {
  return gpu::hal::TEXTURE_MEMORY_MADE.load();
}
void retire_textures(gpu::GpuContext& ctx) {
  ctx.wait_idle();
  ctx.device->poll();
}

TEST(GpuSpareMemory, TexturesOfAScopeTakeOverTheMemoryOfThoseDestroyedBefore) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->host_memory) GTEST_SKIP() << "only host textures keep spare memory";
  auto& device = *ctx->device;
  gpu::hal::SpareScope scope(device);
  std::byte* first = nullptr;
  {
    const gpu::Texture image = gpu::new_texture(device, 512, 256, gpu::Format::Rgba32Float);
    first = spare_texels(image);
    ASSERT_NE(first, nullptr);
  }
  retire_textures(*ctx);
  struct Case {
    const char* what;
    std::uint64_t w, h;
    gpu::Format format;
    bool reused;
  };
  // Each made after the one before it is destroyed, from the 2 MiB the first image left.
  const Case cases[] = {
      {"the same image again", 512, 256, gpu::Format::Rgba32Float, true},
      {"a plane of the same bytes", 1024, 512, gpu::Format::R32Float, true},
      {"an image of other sides and the same bytes", 128, 1024, gpu::Format::Rgba32Float, true},
      {"an image a quarter the size", 256, 128, gpu::Format::Rgba32Float, true},
      {"one too small to hold a spare", 64, 64, gpu::Format::Rgba32Float, false},
      {"one larger than the spare", 512, 512, gpu::Format::Rgba32Float, false},
  };
  // The order of the cases matters. The first four need the spare to survive from one to the next,
  // the small one leaves it unused, and the last, 4 MiB against 2 MiB, can't fit in it and so has
  // to come at the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = texture_memory_made();
    {
      const gpu::Texture t = gpu::new_texture(device, c.w, c.h, c.format);
      ASSERT_NE(spare_texels(t), nullptr);
      if (c.reused) {
        EXPECT_EQ(spare_texels(t), first);
      }
      // The counter decides for both outcomes. An address alone wouldn't do for the cases with new
      // memory, since freed memory may come back at the same place.
      EXPECT_EQ(texture_memory_made() == before, c.reused);
    }
    retire_textures(*ctx);
  }
  // The larger one freed the smaller spare, and its own memory is spare now.
  const std::uint64_t before = texture_memory_made();
  { const gpu::Texture t = gpu::new_texture(device, 512, 256, gpu::Format::Rgba32Float); }
  retire_textures(*ctx);
  EXPECT_EQ(texture_memory_made(), before);
  // After a release the next texture's memory is new.
  scope.release();
  { const gpu::Texture t = gpu::new_texture(device, 512, 256, gpu::Format::Rgba32Float); }
  EXPECT_GT(texture_memory_made(), before);
}

// A run whose first window is shorter than the later ones (a develop's first band) and whose
// last is shorter again: the first one's memory fits the later textures, and the last one keeps
// only its own pages resident.
TEST(GpuSpareMemory, HeadroomFitsLaterTexturesAndAShortWindowHandsBackTheRest) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->host_memory) GTEST_SKIP() << "only host textures keep spare memory";
  auto& device = *ctx->device;
  constexpr std::uint64_t MIB = 1u << 20;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::byte* first = nullptr;
  // Of the whole pages of the first texture's 4 MiB beyond its first `used` bytes, those that
  // are resident, and all.
  const auto beyond = [&](std::uint64_t used) -> std::pair<std::size_t, std::size_t> {
    const auto a = reinterpret_cast<std::uintptr_t>(first);
    // The start is rounded up and the end down, so a page shared with the texels in use or with
    // memory past the block is left out. `mincore` also needs a start on a page boundary. With 4
    // KiB pages, an aligned block and 1 MiB used, this leaves 768 pages.
    const std::uintptr_t tail = (a + used + page - 1) / page * page;
    const std::uintptr_t end = (a + 4 * MIB) / page * page;
    std::vector<unsigned char> in((end - tail) / page);
    // A failed call gives zero pages in all, which the checks for more than zero pages catch. It
    // can't pass for a tail that was handed back.
    if (mincore(reinterpret_cast<void*>(tail), end - tail, in.data()) != 0) return {0, 0};
    std::size_t n = 0;
    for (const unsigned char c : in) n += c & 1;
    return {n, in.size()};
  };
  gpu::hal::SpareScope scope(device);
  scope.headroom(512, 256);
  std::uint64_t before = texture_memory_made();
  {
    const gpu::Texture t = gpu::new_texture(device, 512, 256, gpu::Format::Rgba32Float);  // 2 MiB
    first = spare_texels(t);
    ASSERT_NE(first, nullptr);
  }
  // The texture needs 2 MiB but 4 MiB were made, enough for the 512 x 512 one that follows to fit
  // without new memory.
  EXPECT_EQ(texture_memory_made() - before, 4 * MIB);
  retire_textures(*ctx);
  scope.headroom(512, 512);
  before = texture_memory_made();
  {
    const gpu::Texture t = gpu::new_texture(device, 512, 512, gpu::Format::Rgba32Float);
    // Must hold before the fill below, which writes 4 MiB through the old address and is valid
    // only while this texture lives there.
    ASSERT_EQ(spare_texels(t), first);
    std::memset(first, 0x5a, 4 * MIB);  // every page resident
  }
  EXPECT_EQ(texture_memory_made(), before);
  retire_textures(*ctx);
  // Between windows of the largest size a smaller texture leaves the pages in place for the next
  // large one.
  {
    const gpu::Texture t = gpu::new_texture(device, 512, 128, gpu::Format::Rgba32Float);  // 1 MiB
    ASSERT_EQ(spare_texels(t), first);
    const auto [resident, pages] = beyond(MIB);
    EXPECT_GT(pages, 0u);
    EXPECT_EQ(resident, pages);
  }
  retire_textures(*ctx);
  // The headroom now equals the texture's own size, so no larger one is expected and the 3 MiB
  // behind its 1 MiB can go back to the system. The block itself is kept: the address and the
  // count of memory made stay the same.
  scope.headroom(512, 128);
  {
    const gpu::Texture t = gpu::new_texture(device, 512, 128, gpu::Format::Rgba32Float);
    ASSERT_EQ(spare_texels(t), first);
    EXPECT_EQ(texture_memory_made(), before);
    const auto [resident, pages] = beyond(MIB);
    EXPECT_GT(pages, 0u);
    EXPECT_EQ(resident, 0u);
    // Its own texels are those of the last use still.
    EXPECT_EQ(first[MIB - 1], std::byte{0x5a});
  }
}

TEST(GpuContextSlot, RealDeviceComesUpWithOneLogLine) {
  if (!gpu_test::any_vulkan_device()) GTEST_SKIP() << "no Vulkan device on this machine";
  LogCapture log;
  gpu::ContextSlot slot(gpu::vulkan_platform());  // apart from the process-wide slot
  auto c = slot.get();
  ASSERT_TRUE(c);
  std::lock_guard lk(log.m);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "GPU: " + (*c)->name + " (textures up to " +
                              std::to_string((*c)->max_texture_side) + " px)");
  EXPECT_NE((*c)->name.find("(Vulkan)"), std::string::npos);
  // Vulkan requires every implementation to support 2D images of at least 4096 texels a side.
  EXPECT_GE((*c)->max_texture_side, 4096u);
}

TEST(GpuErrorScopes, BelongToTheirThreadAndCatchTheirKind) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto& d = *ctx->device;
  d.push_error_scope(gpu::hal::ErrorFilter::Validation);
  d.push_error_scope(gpu::hal::ErrorFilter::OutOfMemory);
  d.report(gpu::hal::ErrorFilter::Validation, "first");
  d.report(gpu::hal::ErrorFilter::Validation, "second");  // a scope keeps its first error
  LogCapture log;
  std::thread([&] { d.report(gpu::hal::ErrorFilter::Validation, "elsewhere"); }).join();
  // Scopes come off in reverse order, so this is the out-of-memory one. It is empty because the
  // validation errors passed through it to the outer scope of their own kind.
  EXPECT_FALSE(d.pop_error_scope().has_value());
  auto e = d.pop_error_scope();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "first");
  std::lock_guard lk(log.m);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"GPU: elsewhere"}));  // no scope there: logged
}

TEST(GpuContextLoss, GuardedCallRunsOnceMoreOnANewContext) {
  GPU_CONTEXT_OR_SKIP(ctx);
  LogCapture log;
  std::vector<gpu::GpuContext*> seen;
  auto r = gpu::guarded<int>([&](const gpu::ContextRef& c) -> std::expected<int, gpu::GpuError> {
    seen.push_back(c.get());
    // Only the first run destroys its device. The second must be left to succeed, to show that the
    // loss and not the returned error alone leads to a result from a new context.
    if (seen.size() == 1) {
      c->device->destroy();  // lost in the middle of the work
      return std::unexpected(gpu::GpuError::Failed);
    }
    return 42;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  gpu::wait_and_report();  // on the new context: returns
}

TEST(GpuContextQueries, Fits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto side = ctx->max_texture_side;
  // An empty side doesn't fit, and the largest side itself still does.
  EXPECT_FALSE(gpu::fits(0, 100));
  EXPECT_TRUE(gpu::fits(side, side));
  EXPECT_FALSE(gpu::fits(side + 1, 1));
  // The repaint hook is set once per process, by whichever test of this program sets it first.
  EXPECT_EQ(gpu::wakes_interface(),
            hooks::repaint_hook_set() && ctx->backend != gpu::hal::Backend::Gl);
}

// Last in this file: it stops the compile thread for the rest of the process.
TEST(GpuExit, FinishBeforeExitLeavesTheQueueIdleAndStartsNoCompile) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::Batch b(ctx);
  b.sliced = 1;
  auto out = gpu::new_texture(*ctx->device, 1024, 1024, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> bindings = {gpu::write(out)};
  // 64 x 64 groups of 256 invocations cover the 1024 x 1024 texture once. Four runs make 4194304,
  // half the budget, so nothing goes out before the flush.
  for (int i = 0; i < 4; ++i) gpu::run(b, "cmp_clear", bindings, 64, 64);
  b.flush();
  ASSERT_TRUE(b.pending);
  gpu::finish_before_exit();
  EXPECT_EQ(ctx->device->wait(ctx->device->last_submitted(), 0), gpu::hal::WaitResult::Done);
  // A group asked for afterwards is not compiled in the background: nothing may start again
  // while the exit takes the driver apart.
  gpu::compile_in_background(gpu::KernelGroup::Film);
  EXPECT_FALSE(gpu::kernels_pending(gpu::KernelGroup::Film));
  gpu::finish_before_exit();  // a second call waits for nothing
}

}  // namespace

namespace {

// The disk cache of compiled kernels, on the program's one context: a source is compiled once
// and then read from disk, and a damaged entry is compiled and written again.
TEST(GpuKernelDiskCache, SecondPipelineOfASourceIsReadFromDiskAndADamagedEntryIsRebuilt) {
  GPU_CONTEXT_OR_SKIP(ctx);
  namespace fs = std::filesystem;
  const auto saved = gpu::shader_cache::folder();
  const fs::path dir = fs::temp_directory_path() / ("kernel-cache-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, or the first pipeline could be
  // read from disk and the count below would be off.
  fs::remove_all(dir);
  gpu::shader_cache::set_folder(dir);
  const std::string glsl =
      "#version 450\nlayout(local_size_x = 1) in;\n"
      "layout(std430, binding = 0) buffer B { float v[]; } b;\n"
      "void main() { b.v[0] = 1.0; }\n";
  // The pipeline is let go at the end of each call, so the next call has to create it again and
  // goes through the disk cache.
  const auto made = [&] {
    const auto p = ctx->device->create_compute_pipeline("disk_cache_probe", glsl);
    return p && p->valid();
  };

  const auto first = gpu::hal::shader_compiles();
  ASSERT_TRUE(made());
  EXPECT_EQ(gpu::hal::shader_compiles(), first + 1);
  ASSERT_TRUE(made());
  EXPECT_EQ(gpu::hal::shader_compiles(), first + 1);  // read from disk

  ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  const fs::path entry = fs::directory_iterator(dir)->path();
  // Cuts off the last four bytes, as an interrupted write might. The entry must be recognised as
  // damaged and compiled again, which raises the count to two, and the next call shows that the
  // new entry was written.
  fs::resize_file(entry, fs::file_size(entry) - 4);
  ASSERT_TRUE(made());
  EXPECT_EQ(gpu::hal::shader_compiles(), first + 2);
  ASSERT_TRUE(made());
  EXPECT_EQ(gpu::hal::shader_compiles(), first + 2);  // the rewritten entry serves again

  // The old folder is set again before this one is deleted, so the cache isn't left pointing at a
  // folder that is gone.
  gpu::shader_cache::set_folder(saved);
  fs::remove_all(dir);
}

}  // namespace
