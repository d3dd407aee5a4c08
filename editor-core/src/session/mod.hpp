// DevelopSession keeps RAW layers' pixels up to date. The application holds exactly one and calls
// DevelopSession::step on the UI thread every frame, passing the active document. Each step gathers
// whatever background threads have completed (camera-file decodes, layer developments, the
// on-screen part), installs each result only if it still matches its layer, remembers failures so
// the same work is not retried each frame, cancels full-size work that is out of date, and launches
// no more than one new development per frame apart from the on-screen part. Reduced-copy previews
// go first; full size waits until the user stops moving.
//
// All of it is UI-thread state and uses no locks. Worker threads receive copies they own, send back
// a single message on their own channel, and then ring the notifier. The decoder and the GPU
// develop come in as functions (Services): this keeps the core independent of the RAW decoder layer
// and lets tests substitute fakes. The program's real GPU develop functions live in gpu.hpp next to
// this file.
//
// Related files: decode.hpp (decode keys, requests and the decode thread), develop.cpp (develop
// requests and their thread), part.hpp (the on-screen part).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chan.hpp"
#include "document/mod.hpp"
#include "gpu/develop/part.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "raster/pack.hpp"
#include "raw/decoded.hpp"
#include "raw/source.hpp"
#include "session/decode.hpp"
#include "session/haze.hpp"
#include "session/open.hpp"

namespace session {

using Notifier = std::function<void()>;
// Starts a detached thread of that name for the body; false when it could not start (the
// spawner logs that and drops the body, which the session then reads as a gone sender).
using Spawner = hooks::Spawner;

// ---- what the injected develop functions take and give ---------------------------------------

// Linear RGB samples of a decode resampled to a preview's size, kept for the next preview.
struct ReducedInput {
  std::vector<raw::Rgb> rgb;  // row-major
  std::uint64_t width = 0, height = 0;
  // The samples' identity for the device's caches, 0 for none: a live develop's input has one,
  // so that a slider's next step finds its upload and the steps before the light kept.
  std::uint64_t generation = 0;
};

// One whole-layer develop: the GPU develop chain, then the layer's geometry.
struct DevelopCall {
  float scale = 1.0f;  // the reduced scale for a preview, 1 for full size
  const document::RawSource* source = nullptr;
  std::shared_ptr<const raw::Decoded> decoded;
  // A preview's input at its target size; none for full size, which reads `decoded` whole.
  std::shared_ptr<const ReducedInput> reduced;
  bool dust = false;  // the develop asks for dust repair
  std::uint8_t mode = 0, space = 0;
  std::uint64_t layer_width = 0, layer_height = 0;
  // The dust repair's pixels when `dust` is set and the decode has a dust plane, else none; a
  // full-size develop reads `decoded` through them (a preview's input already has them).
  std::span<const raw::RepairedPixel> repaired;
};
struct DevelopedPixels {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> second;  // the layer's second RGBA plane, when made
};
using DevelopFn =
    std::function<std::expected<DevelopedPixels, gpu::GpuError>(const DevelopCall& call)>;

// A rectangle, end-exclusive.
struct Region {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

// What the part develop may keep for its next call (GPU resources of the whole frame). Shared
// with the part threads; whoever uses it holds `lock`.
struct PartCache {
  std::mutex lock;
  std::optional<gpu::develop::PartCache> resources;
};

// One part-on-screen develop.
struct PartCall {
  const document::RawSource* source = nullptr;
  std::shared_ptr<const raw::Decoded> decoded;  // always a full decode
  std::uint8_t space = 0;
  std::uint64_t layer_width = 0, layer_height = 0;
  float scale = 1.0f;
  Region region;  // in document pixels
  // The dust repair's pixels when the develop asks for them and the decode has a dust plane.
  std::span<const raw::RepairedPixel> repaired;
};
// A developed part: its pixels, the region it covers in pixels of the image scaled by `scale`.
struct ScreenPart {
  raster::Rgba16Raster pixels;
  Region region;
  float scale = 1.0f;
  // The pixels as the screen shows them (screen_bytes), made by the thread that developed them
  // so that the interface thread only uploads them; none when that thread made none.
  std::shared_ptr<const raster::ByteImage> display;
  // The space the pixels were developed in.
  color::WorkingSpace space = color::WorkingSpace::ProPhoto;
};
// Nothing when no part can be made this way. Called with the cache locked.
using PartFn = std::function<std::expected<std::optional<ScreenPart>, gpu::GpuError>(
    const PartCall& call, std::optional<gpu::develop::PartCache>& cache)>;

// The session's ways out, set by the application (fakes in tests).
struct Services {
  Spawner spawner;
  DecodeSteps decode;
  DevelopFn develop;
  PartFn render_part;
  HazeFrameFn haze;
};

// ---- per-frame input and output ---------------------------------------------------------------

struct Shown {
  Region visible;     // in document pixels
  float zoom = 1.0f;  // screen pixels per document pixel
};

struct SessionView {
  std::optional<Shown> shown;  // when the canvas drew the active document last frame
  // A button is held or other input is under way this frame. Pointer motion alone does not
  // count: moving the mouse over the canvas would otherwise cancel every full-size develop.
  bool input_active = false;
  bool input_idle = false;  // at least 1.2 s since the last input
  // The canvas has not yet brought the document's last change to the screen. A full-size develop
  // holds the device's queue for seconds, and work queued behind it (the composite of a fresh
  // preview and its read-back) would wait that long: it starts once the screen is current. A
  // preview the step itself installs is not on the screen either.
  bool view_pending = false;
};

// A failure a step reports, shown as a long toast: a raw file that couldn't be decoded, or the
// GPU error of a develop (never Cancelled, which is no failure).
struct StepFailure {
  std::optional<gpu::GpuError> gpu;  // none: the decode failed
  friend bool operator==(const StepFailure&, const StepFailure&) = default;
};
inline constexpr StepFailure DECODE_FAILED{};

struct StepResult {
  std::vector<StepFailure> failures;  // in the order they happened
  std::optional<std::chrono::nanoseconds> repaint_after;
  friend bool operator==(const StepResult&, const StepResult&) = default;
};

// The UI text key and English text of a failure.
std::string_view failure_text_key(const StepFailure& f);
std::string_view failure_english(const StepFailure& f);

// The repaired pixels a develop of `decoded` reads: the decode's dust repair, made on first use
// (the caller waits for it), when `dust` is set and the decode carries a dust plane; else none.
std::span<const raw::RepairedPixel> dust_repairs(const raw::Decoded& decoded, bool dust);

// ---- the session ----------------------------------------------------------------------------

struct ReducedEntry {
  DecodeKey key;
  std::uint64_t width = 0, height = 0;
  bool dust = false;
  std::shared_ptr<const ReducedInput> input;
  // Samples at the screen's size for live develops, kept beside the preview's own.
  bool live = false;
};

// What the session holds of a source: its decoded image and, when one was kept at the asked
// scale, the resampled samples a preview develops from.
struct CacheLookup {
  std::shared_ptr<const raw::Decoded> image;
  std::shared_ptr<const ReducedInput> reduced;
};

struct DevelopAnswerOk {
  DevelopedPixels pixels;
  // A live develop drawn over the document: its pixels' screen form (ScreenPart::display).
  std::shared_ptr<const raster::ByteImage> display;
  // For a preview made from a full decode: the resampled input to keep for the next preview.
  std::optional<ReducedEntry> keep;
};

using DevelopAnswer = std::expected<DevelopAnswerOk, gpu::GpuError>;
using PartAnswer = std::expected<std::optional<ScreenPart>, gpu::GpuError>;

struct DevelopWork {
  chan::Receiver<DevelopAnswer> rx;
  DecodeKey decode_key;
  std::uint64_t layer_width = 0, layer_height = 0;
  std::uint8_t mode = 0, space = 0;
  std::optional<DecodeKey> preliminary;
  job::JobPtr job;
  std::uint64_t document = 0, layer = 0, key = 0;
  bool full_size = false;
  // The width of the whole decoded photo, which a layer that did not know it (one read from a
  // document file) takes with the result: its masks and geometry are placed in that frame.
  std::uint64_t full_width = 0, full_height = 0;
  bool live = false;  // a live develop (see live_scale): its result leaves the layer stale
  // A live develop of a document that is one plain raw layer: its result becomes `live_part`,
  // drawn by the canvas at once, and the reduced copy is left alone (composing all of it again
  // for every slider step would keep the device busy for as long as the develop itself).
  bool as_part = false;
};

// The layer a live develop was last started for, and the settings it had then.
struct LiveStarted {
  std::uint64_t document = 0, layer = 0, key = 0;
};

struct PartWork {
  chan::Receiver<PartAnswer> rx;
  job::JobPtr job;
  std::uint64_t document = 0, layer = 0, key = 0, layer_hash = 0;
};

struct LastPart {
  ScreenPart part;
  std::uint64_t document = 0, layer = 0, key = 0, layer_hash = 0, generation = 0;
};

struct DecodedEntry {
  DecodeKey key;
  std::shared_ptr<const raw::Decoded> image;
};
struct OtherDecode {
  chan::Receiver<DecodeAnswer> rx;
  DecodeKey key;
  job::JobPtr job;
};
struct PreliminaryEntry {
  DecodeKey key;
  std::shared_ptr<const raw::Decoded> image;
  std::uint64_t width = 0, height = 0;  // of the full image the decode stands for
};
struct FromPreliminary {
  std::uint64_t document = 0, layer = 0, key = 0;
  DecodeKey decode;
};

// Lists of failed settings keys hold at most this many, newest first.
inline constexpr std::size_t FAILED_KEYS_MAX = 16;
// Adds a key in front of a failed-key list (cut to its 15 newest first); a key already listed
// stays where it is.
void add_failed_key(std::vector<std::uint64_t>& list, std::uint64_t key);

class DevelopSession {
 public:
  explicit DevelopSession(Services services);

  StepResult step(document::Document* doc, const SessionView& view, const Notifier& notify);

  void install_decoded(const DecodeKey& key, std::shared_ptr<const raw::Decoded> image);
  // Takes over the decode the open worker made for a new document's first raw layer, so that it
  // is not decoded again: a whole decode becomes the layer's decoded image (with its reduced
  // samples), a half-size one stands in for it until the running decode delivers, and the
  // reduced copy's layer, developed from it, is developed again then. Without a raw layer
  // everything given is dropped.
  void adopt_open_decode(const document::Document& doc, OpenDecode open);
  // The picture an open developed first at the screen's size, over the whole document: shown as
  // the live part (shown_live) until the view has composed the preview. Dropped unless the
  // document is one plain raw layer.
  void adopt_first_picture(const document::Document& doc, ScreenPart part);
  // The decoded image a source's develop would use now, or none.
  std::shared_ptr<const raw::Decoded> decoded_for(const document::RawSource& source) const;
  bool can_develop(std::span<const document::Layer> layers, std::size_t index,
                   std::uint64_t key) const;
  // The complete decode of a source (held stand-ins do not count) and its samples resampled to
  // max(round(side x scale), 1) with the source's dust choice, each when the session has them.
  // Scale 1 asks for the full size.
  CacheLookup develop_cache_lookup(const document::RawSource& source, float scale) const;
  // Some raw layer of the document is out of date and its file failed to decode: it will stay
  // as it is, and the window shows it as failed rather than still developing.
  bool stale_layer_failed(const document::Document& doc) const;
  // Drops everything the session keeps of the source's file, of every decode kind, cancelling
  // its running decodes: called once a raw layer has become an image layer.
  void forget_source(const document::RawSource& source);
  // Raises the cancel word of every running job of the session (the full-size develop, the part
  // on screen, the decodes): the program is ending and waits for its threads, which stop early
  // at their next poll instead of finishing work nobody will see.
  void cancel_all();
  void request_decode(const document::RawSource& source, const Notifier& notify);
  // Asks for the decode of the document's active RAW layer when none is held: one forgotten by a
  // conversion to an image layer that Undo took back, or pushed out by other photos. Its panel
  // shows the camera's facts and white balance from it, and its next develop needs it anyway.
  void keep_active_decoded(const document::Document& doc, const Notifier& notify);
  // Starts the develop of a layer of the reduced copy (or of the document itself for full
  // size), or asks for its decode first. A live scale makes it a live develop at that scale.
  void request_develop(document::Document& doc, std::size_t index, bool full_size,
                       std::uint64_t key, const Notifier& notify,
                       std::optional<float> live = std::nullopt);

  // Set by the RAW-to-image conversion: develop that document's full size at once.
  std::optional<std::uint64_t> full_size_for;

  std::optional<DevelopWork> develop;
  std::optional<LiveStarted> live_started;
  std::optional<chan::Receiver<DevelopAnswer>> cancelled;
  std::optional<PartWork> part;
  std::shared_ptr<PartCache> part_cache = std::make_shared<PartCache>();
  std::optional<LastPart> last_part;
  // The last live develop shown as a part (see DevelopWork::as_part), over the whole layer.
  std::optional<LastPart> live_part;
  std::uint64_t part_generation = 0;
  // The part generation when a full-size result last went onto a layer: parts of a higher
  // generation were made after it.
  std::uint64_t full_size_generation = 0;
  bool part_active = false;
  std::vector<std::uint64_t> failed_part_keys;
  std::optional<DecodeWork> decode;
  std::vector<DecodedEntry> decoded;  // oldest first, at most two
  std::vector<ReducedEntry> reduced_inputs;
  std::vector<DecodeKey> failed_decodes;
  std::vector<std::uint64_t> failed_keys;
  std::vector<OtherDecode> decodes;
  std::vector<PreliminaryEntry> preliminary;
  std::vector<FromPreliminary> from_preliminary;
  std::vector<DecodeKey> reported_decode_failures;

  // The haze view of a source's current settings (haze.hpp): the last view of this decode,
  // shown until a newer one arrives, or none. Polls the running request, and starts one on a
  // "haze" thread when the view held does not answer these settings and none is running. Only
  // the source's complete decode is used; without it nothing starts.
  std::shared_ptr<const gpu::develop::HazeView> haze_view(const document::RawSource& source,
                                                          const Notifier& notify);
  bool haze_busy() const { return haze_request.has_value(); }

  // The part the canvas draws over the document while its one plain raw layer does not show
  // the current settings at full size: the last part of this document and layer when it has the
  // current settings, or, while a slider moves on, when it is of earlier settings but made after
  // the layer's own pixels at the same geometry (the newest picture there is). A part of the
  // current settings also stays while the view is still composing the full size that came in.
  // None otherwise.
  const LastPart* shown_part(const document::Document& doc, bool view_composing) const;
  // The last part is of this document's one plain raw layer at its current settings, and the
  // view is zoomed in far enough for parts.
  bool holds_current_part(const document::Document& doc, const std::optional<Shown>& shown) const;
  // The live part the canvas draws over the whole document when no part on screen is drawn:
  // while the reduced copy has not caught up with it (its layer's preview is not in, or the
  // view is still composing it) and the full size of the current settings is not in.
  const LastPart* shown_live(const document::Document& doc, bool view_composing) const;

  std::optional<HazeRequest> haze_request;
  std::optional<LastHaze> last_haze;
  // The key of the last request that gave no view (no GPU, a film scan, nothing to estimate):
  // it is not asked again until the settings change, or a failing device would start a thread
  // every frame.
  std::optional<std::uint64_t> failed_haze_key;

  // Whether the RAW-to-image conversion must wait for work in flight.
  bool busy_for_conversion() const { return develop || decode || part || !decodes.empty(); }

 private:
  // The part-on-screen step; its delay.
  std::optional<std::chrono::nanoseconds> part_step(document::Document& doc,
                                                    const SessionView& view,
                                                    const Notifier& notify);
  std::optional<std::chrono::nanoseconds> request_part(document::Document& doc, const Shown& shown,
                                                       std::size_t index, std::uint64_t key,
                                                       float scale, bool input_active,
                                                       const Notifier& notify);
  // Whether the result went onto its layer.
  bool install_result(document::Document& doc, const DevelopWork& work, DevelopedPixels pixels);
  // A live result shown as a part becomes `live_part` while the document is still one plain raw
  // layer of that id.
  void install_live_part(const document::Document& doc, const DevelopWork& work,
                         DevelopAnswerOk answer);
  bool in_failed_decodes(const DecodeKey& key) const;

  Services services_;
};

// ---- layer helpers ----------------------------------------------------------------------------

// A layer developed from a camera file: pixel content with a raw source.
bool is_raw_layer(const document::Layer& l);
// The layer's size: its pixels' size, the stack's size for other layers.
std::pair<std::uint64_t, std::uint64_t> layer_size(const document::DocumentContent& stack,
                                                   const document::Layer& l);
// The develop key of a raw layer's current settings in its stack.
std::uint64_t current_key(const document::DocumentContent& stack, const document::Layer& l);
// A raw layer whose held key is not the key of its current settings.
bool is_stale(const document::DocumentContent& stack, const document::Layer& l);
// Makes raw::settings_key the document's develop key (document::develop_key), so that the
// document's own edits and the session agree on every key. Called once at start-up.
void install_develop_key();
// Some raw layer of the reduced copy is stale.
bool preview_stale(const document::Document& doc);

// While a slider is held, a preview of the whole reduced copy takes seconds on a slow device and
// the picture would stand still until the button is let go. At a zoom well below the reduced
// copy's scale the screen shows far fewer pixels than the preview develops, so the reduced
// copy's raw layers are developed at about the screen's size instead and enlarged to their own:
// the picture follows the slider, a little soft, and the preview proper replaces it once the
// button is let go (a live result leaves its layer stale).
//
// Live develops are used when the zoom is below the reduced copy's scale times this.
inline constexpr float LIVE_BELOW = 0.6f;
// A live develop's longer side is at least this, or the whole reduced copy when it is smaller.
inline constexpr std::uint64_t LIVE_MIN_SIDE = 480;
// The scale of live develops for the document's view: none without a view, at a zoom close to
// the reduced copy's scale or above it, or while the reduced copy is small already.
std::optional<float> live_scale(const document::Document& doc, const std::optional<Shown>& shown);
// The same rule for a picture shown at `zoom` of a photo whose longer side is `longest`, beside a
// reduced copy of `reduced_scale` (the open's first picture takes it with the fitted zoom).
std::optional<float> screen_scale(float zoom, std::uint64_t longest, float reduced_scale);

// Preview target side: max(1, round(side x scale)), the product in single precision, rounded
// half away from zero, saturating.
std::uint64_t scaled_side(std::uint64_t side, float scale);

}  // namespace session
