/*
 * Drives the open queue by hand. Requests are pushed, start_next moves one into the slot and gives
 * its work to a spawner, and poll_open collects the answer and frees the slot. Where the spawner
 * only holds the body, the test decides when the worker ends; one test uses a real thread instead.
 * A filled slot and a stopped worker that has not ended both block the next start, so the order of
 * start, body and poll matters.
 */
#include "jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The spawner captures this, so an Env has to stay where it was built: a copy would still push
// into the first object's vectors.
struct Env {
  std::vector<std::string> spawned;
  std::vector<std::function<void()>> bodies;  // held, run by the test
  jobs::StartEnv start;
  Env() {
    start.next_document_id = 8;
    // Only document 7 resolves, the one just below next_document_id. Placing into the newest
    // therefore finds a target, while a request for document 3 finds none.
    start.find_target = [](std::uint64_t id) -> std::optional<openfile::PlaceTarget> {
      if (id != 7) return std::nullopt;
      return openfile::PlaceTarget{7, 10, 10, 0, 0, 10, 10};
    };
    start.tr_fmt = [](std::string_view key, const std::string& name) { return std::string(key) + ":" + name; };
    start.layer_name = "Background";
    // Reports a started thread without running anything, so the slot stays busy until the test
    // calls the body.
    start.spawn = [this](std::string name, std::function<void()> body) {
      spawned.push_back(name);
      bodies.push_back(std::move(body));
      return true;
    };
  }
};

TEST(OpenQueue, OneAtATimeInQueueOrderWithTheirLabels) {
  Env env;
  jobs::OpenQueue q;
  q.requests.push_back({"/p/a.png", jobs::OpenTarget::Open, 0});
  q.requests.push_back({"/p/b.png", jobs::OpenTarget::PlaceIntoNewest, 0});
  q.requests.push_back({"/p/c.png", jobs::OpenTarget::PlaceInto, 3});  // document 3 is gone
  EXPECT_TRUE(jobs::start_next(q, env.start));
  EXPECT_FALSE(jobs::start_next(q, env.start));  // the slot is busy
  EXPECT_EQ(q.slot->label, "busy.opening:a.png");
  EXPECT_EQ(env.spawned, (std::vector<std::string>{"load"}));

  env.bodies.back()();  // the worker: no decoder, so an "unsupported" failure
  auto done = jobs::poll_open(q, true, {});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->path, "/p/a.png");
  EXPECT_TRUE(std::holds_alternative<openfile::Failed>(done->result));
  EXPECT_TRUE(jobs::start_next(q, env.start));
  EXPECT_EQ(q.slot->label, "busy.placing:b.png");  // newest = next id 8 - 1 = 7
  // Emptying the slot directly, unlike stop_open, leaves no worker to wait for, so c can start
  // although b's body never ran.
  q.slot.reset();
  EXPECT_TRUE(jobs::start_next(q, env.start));
  EXPECT_EQ(q.slot->label, "busy.opening:c.png");  // the target is gone: opened instead
}

TEST(OpenQueue, AWorkerThatNeverAnswersIsAFailureOfKindRead) {
  Env env;
  int repaints = 0;
  env.start.spawn = [](std::string, std::function<void()> body) {
    body = nullptr;  // could not start: the body is dropped unrun
    return false;
  };
  jobs::OpenQueue q;
  q.requests.push_back({"/p/a.png", jobs::OpenTarget::Open, 0});
  // A refused spawn still counts as a start: the failure arrives later through poll_open, like any
  // other result.
  ASSERT_TRUE(jobs::start_next(q, env.start));
  ASSERT_TRUE(q.slot);
  // Not idle: the result waits in the channel.
  EXPECT_FALSE(jobs::poll_open(q, false, [&](int ms) { repaints += ms == 100; }));
  auto done = jobs::poll_open(q, true, [&](int ms) { repaints += ms == 100; });
  ASSERT_TRUE(done);
  // The callback adds one only for a delay of 100 ms, so 2 means both polls asked for a repaint,
  // even the one that delivered the result.
  EXPECT_EQ(repaints, 2);
  const auto& f = std::get<openfile::Failed>(done->result);
  EXPECT_EQ(f.error.detail, "worker stopped");
  EXPECT_EQ(f.error.kind, openfile::FileErrorKind::Read);
  EXPECT_FALSE(q.slot);
}

TEST(OpenQueue, AThrowingDecoderOnARealLoadThreadIsReported) {
  Env env;
  env.start.spawn = bgop::default_spawner;
  auto d = std::make_shared<openfile::Decoders>();
  d->image = [](const fs::path&, const job::JobPtr&) -> std::expected<openfile::Decoded, openfile::FileError> {
    throw std::runtime_error("decoder crashed");
  };
  env.start.decoders = d;
  jobs::OpenQueue q;
  q.requests.push_back({"/p/a.png", jobs::OpenTarget::Open, 0});
  jobs::start_next(q, env.start);
  std::optional<jobs::FinishedOpen> done;
  // At most 500 tries 10 ms apart, so a lost answer fails the test after about five seconds
  // instead of hanging it.
  for (int i = 0; i < 500 && !done; ++i) {
    done = jobs::poll_open(q, true, {});
    if (!done) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(done);
  // The exception's own text is not passed on: a throw reads the same as a body that never ran.
  EXPECT_EQ(std::get<openfile::Failed>(done->result).error.detail, "worker stopped");
}

TEST(OpenQueue, AStoppedOpenFinishesBeforeTheNextStarts) {
  Env env;
  jobs::OpenQueue q;
  q.requests.push_back({"/p/a.png", jobs::OpenTarget::Open, 0});
  q.requests.push_back({"/p/b.png", jobs::OpenTarget::Open, 0});
  ASSERT_TRUE(jobs::start_next(q, env.start));
  // Taken before the stop, because stop_open empties the slot through which the job is reached.
  auto first_job = q.slot->job;
  jobs::stop_open(q);
  EXPECT_FALSE(q.slot);
  EXPECT_TRUE(first_job->is_cancelled());
  EXPECT_FALSE(jobs::start_next(q, env.start));  // the stopped worker still runs
  env.bodies.front()();                           // it ends; its answer is ignored
  EXPECT_FALSE(jobs::poll_open(q, true, {}));
  EXPECT_TRUE(jobs::start_next(q, env.start));
  EXPECT_EQ(q.slot->path, "/p/b.png");
}

TEST(OpenQueue, RememberedOnlyForNewDocumentsOutsideTheRecoveryFolder) {
  auto in_recovery = [](const fs::path& p) { return p.parent_path() == "/data/recovery"; };
  EXPECT_TRUE(jobs::remembered({"/p/a.png", openfile::Image{}}, in_recovery));
  EXPECT_FALSE(jobs::remembered({"/data/recovery/1-2-3.psd", openfile::Document{}}, in_recovery));
  // This path lies outside the recovery folder, so the kind of result alone decides.
  EXPECT_FALSE(jobs::remembered({"/p/a.png", openfile::Failed{}}, in_recovery));
  EXPECT_FALSE(jobs::remembered({"/p/a.png", openfile::Placed{}}, in_recovery));
}

}  // namespace
