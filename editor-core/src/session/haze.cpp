/*
 * Each haze_view call first collects the pending request's answer, then picks the view to show,
 * and starts a new thread only if that view's key differs from the current settings. Request, last
 * view and failed key stay in the session between calls, so an answer is taken in only by a later
 * call.
 */
#include "session/haze.hpp"

#include <utility>

#include "develop/text.hpp"
#include "hash.hpp"
#include "session/mod.hpp"

namespace session {

std::uint64_t haze_key(const ::develop::Develop& d) {
  ::develop::Develop keyed = d;
  keyed.dehaze = 0.0f;
  hash::SipHasher13 h;
  h.write(develop_text::write(keyed));
  h.write_u8(0xFF);
  return h.finish();
}

std::shared_ptr<const gpu::develop::HazeView> DevelopSession::haze_view(
    const document::RawSource& source, const Notifier& notify) {
  const DecodeKey decode = decode_key(source);
  const std::uint64_t key = haze_key(source.develop);

  if (haze_request) {
    auto polled = haze_request->rx.try_recv();
    if (polled.status == chan::Status::Message) {
      if (polled.value && *polled.value) {
        last_haze =
            LastHaze{haze_request->decode,
                     std::make_shared<const gpu::develop::HazeView>(std::move(**polled.value))};
      } else {
        failed_haze_key = haze_request->key;
      }
      haze_request.reset();
    } else if (polled.status != chan::Status::Empty) {
      // The thread ended without a word (it could not start): asked again next time.
      haze_request.reset();
    }
  }

  std::shared_ptr<const gpu::develop::HazeView> shown;
  // A view made with older settings still serves while its replacement is computed, but one from
  // another decode is never returned.
  if (last_haze && last_haze->decode.matches(decode)) {
    shown = last_haze->view;
    if (shown->key == key) return shown;
  }
  if (haze_request || failed_haze_key == key) return shown;

  // Preliminary decodes are not searched, so no request starts before the full decode is in.
  auto image = develop_cache_lookup(source, 1.0f).image;
  if (!image || !services_.haze || !services_.spawner) return shown;
  auto [tx, rx] = chan::make<std::optional<gpu::develop::HazeView>>();
  haze_request = HazeRequest{std::move(rx), decode, key};
  gpu::develop::HazeJob job;
  job.sender = std::move(tx);
  job.develop = source.develop;
  // Holding the image here keeps the decode alive for the thread even if the session drops its
  // entry.
  job.frame = [image, fn = services_.haze](const ::develop::Develop& d) { return fn(*image, d); };
  job.notify = notify;
  job.key = key;
  // A spawner that fails drops the body and its sender with it: the next poll sees the
  // channel closed and the request goes.
  services_.spawner("haze",
                    [job = std::move(job)]() mutable { gpu::develop::haze_job(std::move(job)); });
  return shown;
}

}  // namespace session
