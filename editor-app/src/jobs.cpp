/*
 * Takes queued file requests through one worker at a time. start_next turns the front request into
 * a thread and an occupied slot, poll_open empties the slot once the answer is in, and step calls
 * the two in that order so a slot freed in a frame can be refilled in the same one. stop_open
 * parks the receiver of an abandoned worker in `stopping`, which holds back start_next until that
 * worker has ended. All of this state lives in the OpenQueue the caller passes in.
 */
#include "jobs.hpp"

#include <utility>

namespace jobs {

bool start_next(OpenQueue& q, const StartEnv& env) {
  if (q.slot || q.requests.empty()) return false;
  if (q.stopping) {
    // A message or a disconnection both mean the stopped worker has finished.
    if (q.stopping->try_recv().status == chan::Status::Empty) return false;
    q.stopping.reset();
  }
  OpenRequest req = std::move(q.requests.front());
  q.requests.pop_front();

  std::optional<std::uint64_t> target_id;
  if (req.target == OpenTarget::PlaceInto) target_id = req.doc_id;
  if (req.target == OpenTarget::PlaceIntoNewest) target_id = env.next_document_id - 1;
  const std::string name = openfile::file_name_of(req.path);
  std::optional<openfile::PlaceTarget> target;
  if (target_id && env.find_target) target = env.find_target(*target_id);
  // The wording follows the target that was found, not the request: a place request whose document
  // is gone reads as opening.
  std::string label = env.tr_fmt ? env.tr_fmt(target ? "busy.placing" : "busy.opening", name) : name;

  auto [tx, rx] = chan::make<openfile::OpenResult>();
  job::JobPtr job = job::make_job();
  // The shared_ptr keeps the lambda copyable whatever OpenJob itself allows; the thread moves the
  // job out, so its sender goes with the worker call.
  auto open_job = std::make_shared<openfile::OpenJob>(
      openfile::OpenJob{std::move(tx), name, req.path, env.layer_name, target, env.repaint, job});
  auto decoders = env.decoders ? env.decoders : std::make_shared<const openfile::Decoders>();
  env.spawn(std::string(LOAD_THREAD), [open_job, decoders]() mutable {
    openfile::OpenJob own = std::move(*open_job);
    open_job.reset();
    openfile::worker(std::move(own), *decoders);
  });
  // `req.path` is moved only here because the name and the job above still read it.
  q.slot = OpenSlot{std::move(rx), std::move(label), std::move(req.path), std::move(job)};
  return true;
}

std::optional<FinishedOpen> poll_open(OpenQueue& q, bool idle, const std::function<void(int ms)>& repaint_after) {
  if (!q.slot) return std::nullopt;
  if (repaint_after) repaint_after(SLOT_REPAINT_MS);
  // The answer stays in the channel and the slot stays occupied, so nothing further starts either.
  if (!idle) return std::nullopt;
  auto got = q.slot->receiver.try_recv();
  if (got.status == chan::Status::Empty) return std::nullopt;
  FinishedOpen out{std::move(q.slot->path), openfile::OpenResult{}};
  if (got.status == chan::Status::Message) {
    out.result = std::move(*got.value);
  } else {
    const std::string name = openfile::file_name_of(out.path);
    out.result = openfile::Failed{name, openfile::FileError{name, "worker stopped", openfile::FileErrorKind::Read}};
  }
  q.slot.reset();
  return out;
}

void stop_open(OpenQueue& q) {
  if (!q.slot) return;
  // Cancelling is only a request, so the receiver is kept to learn when the worker really ends.
  if (q.slot->job) q.slot->job->request_cancel();
  q.stopping = std::move(q.slot->receiver);
  q.slot.reset();
}

bool remembered(const FinishedOpen& f, const std::function<bool(const fs::path&)>& is_recovery_file) {
  if (std::holds_alternative<openfile::Failed>(f.result) || std::holds_alternative<openfile::Placed>(f.result))
    return false;
  return !(is_recovery_file && is_recovery_file(f.path));
}

std::optional<FinishedOpen> step(OpenQueue& q, bool idle, const StartEnv& env,
                                 const std::function<void(int ms)>& repaint_after) {
  std::optional<FinishedOpen> done = poll_open(q, idle, repaint_after);
  start_next(q, env);
  return done;
}

}  // namespace jobs
