/*
 * Runs the export dialog, its 100 % preview with a size estimate, and the background writing of
 * the file. `start_export` snapshots the document and spawns a thread that prepares the flattened
 * source. In each frame `export_dialog` draws the controls on copies of the settings and passes
 * the outcome to `dialog_frame`, which stores it, collects thread answers and requests a new
 * preview when the options or the visible crop differ from what is shown. Export closes the
 * dialog, spawns a writer and fills the single `app.file_job` slot, which `poll_file_job` empties.
 * The threads capture their own data and answer over channels; none of them captures the App.
 */
#include "dialogs/export.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/core.h>

#include "app/jobs.hpp"
#include "dialogs/modal.hpp"
#include "document/build.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/document_composite.hpp"
#include "hooks.hpp"
#include "negative.hpp"
#include "shell/filedialog.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace export_ui {

using app::App;
using app::Ui;

// ---- [SECTION] rules ----

std::uint64_t side_limit(Kind k) {
  // WebP has a side limit of its own; the other kinds share the raster limit.
  return k == Kind::WebP ? io::WEBP_MAX_SIDE : raster::MAX_SIDE;
}

std::uint64_t clamp_side(double v, std::uint64_t limit) {
  // Written as a negated test so that NaN is caught too; converting NaN to an integer would be
  // undefined.
  if (!(v > 0.0)) v = 0.0;
  const double r = std::round(v);  // halves away from zero
  // The result is at least 1: 0.4 rounds to 0 and becomes 1, while 2.5 becomes 3.
  return static_cast<std::uint64_t>(std::clamp(r, 1.0, static_cast<double>(limit)));
}

std::array<std::uint64_t, 2> within_limit(std::uint64_t w, std::uint64_t h, std::uint64_t limit) {
  const std::uint64_t larger = std::max(w, h);
  if (larger <= limit) return {w, h};
  // The larger side sets one factor for both, which keeps the proportions: 20000 x 10000 with a
  // limit of 16000 gives 0.8 and so 16000 x 8000. The floor of 1 keeps a very thin side from
  // vanishing, as when a side of 1 is scaled by 0.4.
  const double f = static_cast<double>(limit) / static_cast<double>(larger);
  const auto side = [f](std::uint64_t s) {
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::round(static_cast<double>(s) * f)));
  };
  return {side(w), side(h)};
}

std::array<std::uint64_t, 2> scaled_size(std::uint64_t doc_w, std::uint64_t doc_h, double percent,
                                         std::uint64_t limit) {
  // Each side is rounded on its own: 25 % of 1001 x 500 is 250.25 and 125, so 250 x 125. The scale
  // field in `size_fields` stops where the larger document side meets the limit, so proportions
  // hold up to rounding.
  return {clamp_side(static_cast<double>(doc_w) * percent / 100.0, limit),
          clamp_side(static_cast<double>(doc_h) * percent / 100.0, limit)};
}

std::string estimate_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1048576;
  // Units are powers of 1024 and kilobytes are cut, not rounded: 500 bytes and 1536 bytes both
  // read "1 KB", and 1572864 bytes read "1.5 MB".
  if (bytes < MIB) return fmt::format("{} KB", std::max<std::uint64_t>(1, bytes / 1024));
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(MIB));
}

std::string base_name(const std::optional<fs::path>& path, std::string_view untitled) {
  // A path that ends in a separator has no file name and counts as untitled, like a missing path.
  if (!path || !path->has_filename()) return std::string(untitled);
  const std::string name = path->filename().string();
  if (name == "." || name == "..") return std::string(untitled);
  // std::filesystem already keeps ".hidden" whole as its own stem.
  return openjob::file_name_of(path->stem());
}

std::string default_file_name(std::string_view stem, std::string_view suffix, Kind k) {
  // The stem "beach", the suffix "web" and the extension "png" give "beach-web.png".
  return fmt::format("{}-{}.{}", stem, suffix, settings::export_::default_extension(k));
}

namespace {

std::string ascii_lower(std::string s) {
  // Changes ASCII letters alone and ignores the locale, so the bytes of multi-byte characters pass
  // through untouched.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

bool keeps_cmyk(const Prefs& p, bool cmyk_document) {
  // The preference stays stored while another format is chosen, so it must be read through this
  // function and not directly.
  return cmyk_document && (p.kind == Kind::Jpeg || p.kind == Kind::Tiff) && p.keep_cmyk;
}

io::SaveOptions save_options(const Prefs& p, const DocFacts& d, std::uint64_t w, std::uint64_t h) {
  // `quality_or_depth` has two meanings: the quality for JPEG, and 0 or 1 for 8 or 16 bit in PNG
  // and TIFF. WebP leaves it at its default, which is why the comparisons below skip it for that
  // format.
  io::SaveOptions o;
  o.resolution = d.resolution;
  o.width = w;
  o.height = h;
  o.matte = p.matte;
  switch (p.kind) {
    case Kind::Jpeg:
      o.format = io::RasterFormat::Jpeg;
      o.quality_or_depth = p.quality;
      break;
    case Kind::Tiff:
      o.format = io::RasterFormat::Tiff;
      o.quality_or_depth = p.sixteen_bit ? 1 : 0;
      break;
    case Kind::WebP:
      o.format = io::RasterFormat::WebP;
      break;
    default:  // PNG, and PSD and DNG for the preview
      o.format = io::RasterFormat::Png;
      o.quality_or_depth = p.sixteen_bit ? 1 : 0;
      break;
  }
  // A file that stays CMYK is not converted to sRGB, even when that preference is still set from
  // another export.
  o.to_srgb = p.to_srgb && !keeps_cmyk(p, d.cmyk);
  o.gray = d.gray;
  o.space = d.space;
  return o;
}

bool same_preview_options(const io::SaveOptions& a, const io::SaveOptions& b) {
  // Presence is compared before the values, so the dereference in the next test is reached only
  // when both sides hold a resolution.
  if (a.resolution.has_value() != b.resolution.has_value()) return false;
  if (a.resolution && *a.resolution != *b.resolution) return false;
  if (a.format != b.format) return false;
  if (a.format != io::RasterFormat::WebP && a.quality_or_depth != b.quality_or_depth) return false;
  return a.width == b.width && a.height == b.height && a.matte == b.matte &&
         a.to_srgb == b.to_srgb && a.gray == b.gray && a.space == b.space;
}

bool estimate_stale(const io::SaveOptions& e, const io::SaveOptions& c) {
  // A narrower test than `same_preview_options`, used for the colour of the estimate's label. A
  // change of the sRGB choice alone brings a new preview and estimate but does not grey the old
  // number meanwhile.
  return e.format != c.format ||
         (c.format != io::RasterFormat::WebP && e.quality_or_depth != c.quality_or_depth) ||
         e.width != c.width || e.height != c.height || e.matte != c.matte;
}

namespace {

// Rounds half away from zero in single precision.
float round_f(float v) {
  return std::round(v);
}

}  // namespace

Crop crop_of(std::uint64_t W, std::uint64_t H, std::array<float, 2> centre, std::uint64_t A,
             std::uint64_t B) {
  Crop c;
  // A side of 0 is treated as 1, so the crop has at least one pixel in an image direction as long
  // as the view box has.
  const std::uint64_t w1 = std::max<std::uint64_t>(W, 1), h1 = std::max<std::uint64_t>(H, 1);
  c.width = std::min(w1, A);
  c.height = std::min(h1, B);
  const auto place = [](float centre_v, std::uint64_t size, std::uint64_t whole) -> std::uint64_t {
    // The crop is centred and then pushed back inside the image. With a whole of 1000 and a crop
    // of 600, centre 500 gives left 200, while centre 900 gives 600, which is cut to 400 so that
    // the crop ends at the edge.
    const float v = round_f(centre_v - static_cast<float>(size) * 0.5f);
    const std::uint64_t hi = whole > size ? whole - size : 0;
    // Handles negative positions before the cast to unsigned, where they would be undefined; NaN
    // ends up at 0 as well.
    if (!(v > 0.0f)) return 0;
    return std::min(static_cast<std::uint64_t>(v), hi);
  };
  c.left = place(centre[0], c.width, w1);
  c.top = place(centre[1], c.height, h1);
  return c;
}

std::array<float, 2> panned(std::array<float, 2> centre, std::array<float, 2> d, float p,
                            std::uint64_t W, std::uint64_t H) {
  // The picture follows the pointer, so the centre moves against the drag, scaled from points to
  // pixels. With p = 2 and a width of 3000 the centre stays within 600 and 2400, and dragging 10
  // points to the right moves it from 1500 to 1480. When the image is smaller than the view both
  // bounds become its middle, which pins it there and keeps the lower bound from exceeding the
  // upper one, as `std::clamp` requires.
  const auto axis = [p](float v, float dv, float half_area, std::uint64_t size) {
    const float s = static_cast<float>(size);
    const float lo = std::min(half_area * p, s / 2.0f);
    const float hi = std::max(s - half_area * p, s / 2.0f);
    return std::clamp(v - dv * p, lo, hi);
  };
  // 300 and 235 are half the view's 600 x 470 points and must change together with it.
  return {axis(centre[0], d[0], 300.0f, W), axis(centre[1], d[1], 235.0f, H)};
}

std::array<float, 2> preview_origin(std::array<float, 2> at, std::uint64_t w, std::uint64_t h,
                                    float p) {
  const auto axis = [p](float start, float area, std::uint64_t size) {
    // Centres the crop in the view, then snaps to a whole device pixel so that the 100 % view is
    // not blurred by resampling. With p = 2, start 10 and 1001 pixels, the centred start is 59.75
    // points, or 119.5 pixels, which rounds to 120 and gives 60 points.
    const float centred = start + (area - static_cast<float>(size) / p) * 0.5f;
    return std::round(centred * p) / p;
  };
  return {axis(at[0], 600.0f, w), axis(at[1], 470.0f, h)};
}

std::array<std::uint64_t, 2> preview_box(float p) {
  // The fraction is cut, so the box does not exceed the view: at p = 1.25 the height of 587.5
  // pixels becomes 587.
  const auto t = [](float v) { return v > 0.0f ? static_cast<std::uint64_t>(v) : 0; };
  return {t(600.0f * p), t(470.0f * p)};
}

// ---- [SECTION] the save chooser ----

Filter filter_of(Kind k) {
  return {std::string(settings::export_::label(k)), settings::export_::accepted_extensions(k)};
}

std::optional<fs::path> desktop_save_chooser(const SaveQuestion& q) {
  return filedialog::pick_save(
      {q.title, q.filter.name, q.filter.extensions, q.default_name, q.folder});
}

std::optional<SaveTarget> ask_save_path(const SaveChooser& chooser, std::string title,
                                        std::string default_name, const Filter& filter) {
  SaveQuestion q{std::move(title), filter, std::nullopt, std::move(default_name)};
  for (;;) {
    // A missing chooser is treated like a cancelled one.
    std::optional<fs::path> chosen = chooser ? chooser(q) : std::nullopt;
    if (!chosen) return std::nullopt;
    std::string ext = chosen->extension().string();
    // `extension()` includes the dot, which is removed because the filter lists extensions without
    // it; lower case lets "JPG" match "jpg".
    if (!ext.empty()) ext = ascii_lower(ext.substr(1));
    if (!ext.empty() && std::find(filter.extensions.begin(), filter.extensions.end(), ext) !=
                            filter.extensions.end())
      return SaveTarget{*chosen, false};
    fs::path corrected = *chosen;
    // The extension is appended and does not replace what was typed: "photo.v2" becomes
    // "photo.v2.jpg" when "jpg" is the filter's first entry. The filter must therefore hold at
    // least one extension.
    corrected += "." + std::string(filter.extensions.front());
    std::error_code ec;
    // `symlink_status` does not follow links, so a link whose target is gone still counts as
    // existing. The `true` records that the chooser never saw this final name; `run_export` then
    // forbids replacing a file.
    if (!fs::exists(fs::symlink_status(corrected, ec))) return SaveTarget{corrected, true};
    // It exists: let the chooser ask about overwriting it.
    q.default_name = openjob::file_name_of(corrected.filename());
    // The next round opens in the same folder with the completed name. The loop ends with an
    // accepted name, a free completed name or a cancel.
    q.folder = corrected.parent_path();
  }
}

// ---- [SECTION] the dialog and the file job ----

namespace {

// The decodes held for the document's raw layers, copied for a worker.
std::vector<gpu::develop::HeldDecode> held_of(const Services& s,
                                              const document::DocumentContent& c) {
  return s.held ? s.held(c) : std::vector<gpu::develop::HeldDecode>{};
}

// The full-size develop of RAW layers: the GPU develop unless a test replaces it.
export_::Developer develop_of(const Services& s, const document::DocumentContent& c) {
  if (s.develop) return s.develop;
  // The decodes are fetched here, on the calling thread, and travel inside the closure, so the
  // worker does not have to ask the services for them.
  return [held = held_of(s, c)](document::DocumentContent& d) {
    return gpu::develop::render_full(d, held);
  };
}

document::Compositor composite_of(const Services& s) {
  // As with the develop, a replacement from the services wins. The default captures nothing and
  // composites the whole layer range.
  if (s.composite) return s.composite;
  return [](const document::DocumentContent& c)
             -> std::expected<document::Composite, document::CompositeError> {
    auto r = document::composite_gpu(c, 0, c.layers.size(), true, document::export_options(c));
    if (!r) return std::unexpected(static_cast<document::CompositeError>(r.error()));
    return document::Composite{std::move(r->color), std::move(r->k)};
  };
}

// Refuses with "busy.wait" and the running job's label while a save or export is written.
bool refuse_when_busy(App& app, Ui& ui) {
  // There is one slot for file jobs, so its being filled is the busy test.
  if (!app.file_job) return false;
  app.toast(ui, text::tr_fmt(app.lang(), "busy.wait", app.file_job->label), true);
  return true;
}

// Fills the file-job slot with a started export.
void hold_export(App& app, chan::Receiver<ExportReply> rx, const std::string& name,
                 const fs::path& target, job::JobPtr job) {
  // Assigning replaces whatever the slot holds, so callers check `refuse_when_busy` before they
  // get here. `job` is empty for an ordinary export and set for a negative.
  app.file_job =
      filejob::FileJob{filejob::Export{std::move(rx)},
                       text::tr_fmt(app.lang(), "busy.exporting", name), target, std::move(job)};
}

void close_dialog(App& app, Exporting& ex) {
  // The dialog and its flag in the App must change together. Dropping the dialog also drops its
  // receivers, so answers from threads still at work are no longer collected.
  ex.dialog.reset();
  app.dialogs.export_dialog = false;
}

openjob::FileError file_error(std::string name, const io::FileError& e) {
  return {std::move(name), e.message, e.kind, false};
}

void start_preview(Exporting& ex, const io::SaveOptions& options, const Crop& crop, bool estimate) {
  ExportDialog& d = *ex.dialog;
  auto [tx, rx] = chan::make<PreviewResult>();
  export_::PreviewRequest req;
  req.options = options;
  req.view_x = crop.left;
  req.view_y = crop.top;
  req.view_w = crop.width;
  req.view_h = crop.height;
  req.full = d.full;
  req.reduced = d.reduced;
  // The estimate is requested separately from the view, so that panning with unchanged options
  // does not ask for it again.
  if (estimate) req.estimate = options;
  d.preview_receiver = std::move(rx);
  ex.services.spawn(std::string(PREVIEW_THREAD), [tx = std::move(tx), req = std::move(req), crop,
                                                  repaint_fn = ex.services.repaint]() mutable {
    // The options and the crop travel back with the image, because the dialog may have moved on by
    // the time it arrives and must know what the picture shows.
    PreviewResult out{export_::render_preview(req), req.options, crop};
    // Sent before the repaint request, so that the frame it wakes finds the answer waiting.
    tx.send(std::move(out));
    if (repaint_fn) repaint_fn();
  });
}

// Export pressed: the target from the chooser, then the "export" thread and the file job.
void run_export(App& app, Ui& ui, Exporting& ex, const Prefs& prefs,
                const io::SaveOptions& options) {
  if (prefs.kind == Kind::Dng) {
    // The negative asks for its own file; the dialog stays open when nothing was started.
    ExportDialog d = std::move(*ex.dialog);
    // The dialog was moved aside, not copied, so its receivers and prepared images survive and can
    // be put back unchanged.
    close_dialog(app, ex);
    if (!export_negative(app, ui, ex)) {
      ex.dialog = std::move(d);
      app.dialogs.export_dialog = true;
    }
    return;
  }
  if (refuse_when_busy(app, ui)) return;
  // From here on `ex.dialog` is empty and references into it are dead; use `d` instead.
  ExportDialog d = std::move(*ex.dialog);
  close_dialog(app, ex);
  const Kind kind =
      settings::export_::usable_kind(prefs.kind, d.psd_allowed, d.negative.has_value());
  const auto path =
      ask_save_path(ex.services.chooser, app.tr("export.as"),
                    default_file_name(d.file_stem, app.tr("export.suffix"), kind), filter_of(kind));
  if (!path) {
    ex.dialog = std::move(d);
    app.dialogs.export_dialog = true;
    return;
  }
  const std::string name = openjob::file_name_of(path->path.filename());
  export_::ExportJob job;
  job.path = path->path;
  // Replacing is allowed only when the chooser itself returned this exact name.
  job.replace = !path->completed;
  job.options = options;
  job.prepared = d.full;
  job.psd = kind == Kind::Psd;
  job.sixteen_bit = prefs.sixteen_bit;
  job.cmyk = keeps_cmyk(prefs, d.facts.cmyk);
  // The layered snapshot goes along when the flattened image is not enough: for CMYK output, for
  // PSD, or when no prepared image exists.
  if (job.cmyk || job.psd || !d.full) job.document = d.snapshot;
  auto [tx, rx] = chan::make<ExportReply>();
  ex.services.spawn(std::string(EXPORT_THREAD), [tx = std::move(tx), job = std::move(job), name,
                                                 composite = composite_of(ex.services),
                                                 repaint_fn = ex.services.repaint]() mutable {
    auto r = export_::write_export(job, composite);
    // Success carries the file name and failure carries the name with the error, so either answer
    // can be shown without looking at the job again.
    tx.send(r ? ExportReply(name) : ExportReply(std::unexpected(file_error(name, r.error()))));
    if (repaint_fn) repaint_fn();
  });
  // An ordinary export passes no job object, unlike the negative, which has one for cancelling.
  hold_export(app, std::move(rx), name, path->path, {});
}

}  // namespace

void start_export(App& app, Ui& ui, Exporting& ex) {
  if (!app.active) return;
  if (refuse_when_busy(app, ui)) return;
  const document::Document& doc = app.active->doc;
  const document::DocumentContent& c = doc.content;
  auto [tx, rx] = chan::make<PrepareReply>();
  // The content is copied into the closure before the thread starts, so edits made afterwards do
  // not reach the export.
  ex.services.spawn(
      std::string(PREPARE_THREAD),
      [tx = std::move(tx), snapshot = c, composite = composite_of(ex.services),
       develop = develop_of(ex.services, c), repaint_fn = ex.services.repaint]() mutable {
        tx.send(export_::prepare_source(std::move(snapshot), composite, develop));
        if (repaint_fn) repaint_fn();
      });
  ExportDialog d;
  d.prepare_receiver = std::move(rx);
  d.document_id = doc.id;
  d.document_width = d.width = c.width;
  d.document_height = d.height = c.height;
  // The centre is measured in pixels of the export size, not of the document, and starts in the
  // middle.
  d.view_centre = {static_cast<float>(c.width) * 0.5f, static_cast<float>(c.height) * 0.5f};
  // PSD is not offered when the document's own file already is one; a document without a file may
  // use it.
  d.psd_allowed = !(doc.file_path && openjob::is_psd_path(*doc.file_path));
  // The negative covers the whole raw image, without the develop's crop or rotation: its size is
  // the complete decode's the raw session holds for the layer.
  if (const auto* raw = negative_source(app); raw && raw->decode)
    for (const gpu::develop::HeldDecode& h : held_of(ex.services, c))
      if (h.file == raw->decode && h.decoded) {
        // Matched by the decode's file. Without a finished decode for it `negative` stays empty,
        // and the DNG choice is not offered.
        d.negative = std::array<std::uint64_t, 2>{h.decoded->width, h.decoded->height};
        break;
      }
  d.file_stem = base_name(doc.file_path, app.tr("app.untitled"));
  const std::optional<double> ppi = document::resolution(c);
  // These facts are fixed while the dialog is open and feed each call of `save_options`.
  d.facts = DocFacts{ppi ? std::optional(static_cast<float>(*ppi)) : std::nullopt,
                     c.mode == document::MODE_CMYK, c.mode == document::MODE_GRAY,
                     static_cast<color::WorkingSpace>(c.space)};
  ex.dialog = std::move(d);
  app.dialogs.export_dialog = true;
}

void dialog_frame(App& app, Ui& ui, Exporting& ex, float p, Prefs prefs,
                  std::array<std::uint64_t, 2> size, bool lock, Action action,
                  ui::TextureStore* textures) {
  if (!ex.dialog) return;
  // The prepared images belong to one document, so switching tabs or closing it ends the dialog.
  if (!app.active || app.active->doc.id != ex.dialog->document_id) {
    close_dialog(app, ex);
    return;
  }
  ExportDialog& d = *ex.dialog;
  // A stored kind may not be available for this document, so it is replaced before anything
  // depends on it, including the settings saved on the next line.
  prefs.kind = settings::export_::usable_kind(prefs.kind, d.psd_allowed, d.negative.has_value());
  app.settings.export_ = prefs;
  if (size[0] != d.width || size[1] != d.height) {
    // Keeps the same spot of the picture in view when the export size changes: going from 4000 to
    // 2000 wide moves a centre of 1000 to 500.
    if (d.width > 0) d.view_centre[0] *= static_cast<float>(size[0]) / static_cast<float>(d.width);
    if (d.height > 0)
      d.view_centre[1] *= static_cast<float>(size[1]) / static_cast<float>(d.height);
  }
  d.width = size[0];
  d.height = size[1];
  d.lock = lock;
  const bool psd = prefs.kind == Kind::Psd;
  // PSD is written at the document's size. The typed size is kept in `d.width` and `d.height`, so
  // it returns when another format is picked.
  const std::uint64_t W = psd ? d.document_width : d.width;
  const std::uint64_t H = psd ? d.document_height : d.height;
  const io::SaveOptions options = save_options(prefs, d.facts, W, H);

  // The preferences were stored above, so the choices made in a cancelled dialog are still there
  // next time.
  if (action == Action::Cancel) {
    close_dialog(app, ex);
    return;
  }
  if (action == Action::Export) {
    // This may empty `ex.dialog`, so `d` must not be touched afterwards.
    run_export(app, ui, ex, prefs, options);
    return;
  }

  if (d.prepare_receiver) {
    auto got = d.prepare_receiver->try_recv();
    // The sender is gone without an answer, which means the thread ended early or did not start.
    if (got.status == chan::Status::Disconnected) {
      close_dialog(app, ex);
      app.toast(ui, app.tr("err.write"), true);
      return;
    }
    if (got.status == chan::Status::Message) {
      if (!*got.value) {
        const std::string text =
            jobs::file_error_text(app, file_error(d.file_stem, got.value->error()));
        close_dialog(app, ex);
        app.toast(ui, text, true);
        return;
      }
      // A filled `full` is the sign that preparation is done: it lets the preview start below and
      // enables the Export button.
      d.full = (*got.value)->full;
      d.reduced = (*got.value)->reduced;
      d.snapshot = (*got.value)->snapshot;
      d.prepare_receiver.reset();
    }
  }
  if (d.preview_receiver) {
    auto got = d.preview_receiver->try_recv();
    // One preview runs at a time. Changes made meanwhile are not queued; once the answer is in,
    // the comparison below starts one request for the state of that moment.
    if (got.status == chan::Status::Empty) return;
    if (got.status == chan::Status::Message) {
      const PreviewResult& r = *got.value;
      if (textures && r.answer.image.width > 0 && r.answer.image.height > 0)
        d.preview_texture =
            textures->put(PREVIEW_TEXTURE, r.answer.image.width, r.answer.image.height,
                          r.answer.image.rgba.data(), ui::TextureOptions{});
      // Recorded even when the image came back empty; otherwise the comparison below would ask for
      // the same preview again and again.
      d.preview_shown = std::pair{r.options, r.crop};
      if (r.answer.estimate) {
        // Kept with the options it was made for. An answer without an estimate leaves the previous
        // one standing.
        d.estimate_bytes = *r.answer.estimate;
        d.estimate_options = r.options;
      }
    }
    d.preview_receiver.reset();
  }
  if (!d.full) return;
  const auto [A, B] = preview_box(p);
  // The crop is recomputed in each frame that gets here, so a pan, a resize or another display
  // scale leads to a new request without any extra signal.
  const Crop crop = crop_of(W, H, d.view_centre, A, B);
  if (d.preview_shown && same_preview_options(d.preview_shown->first, options) &&
      d.preview_shown->second == crop)
    return;
  const bool estimate = !d.estimate_options || !same_preview_options(*d.estimate_options, options);
  start_preview(ex, options, crop, estimate);
}

const document::RawSource* negative_source(const App& app) {
  // A negative needs the active layer to be RAW and developed in black and white, with no scan in
  // its settings or attached, and no mask being edited. The returned pointer leads into the
  // document, so it must not be kept beyond changes to it.
  if (!app.active || app.active->doc.editing_mask) return nullptr;
  const document::Layer* layer = app.active->doc.content.active_layer();
  if (!layer || !layer->raw) return nullptr;
  const document::RawSource& raw = *layer->raw;
  if (!raw.develop.bw || raw.develop.scan || raw.scan_attached) return nullptr;
  return &raw;
}

bool export_negative(App& app, Ui& ui, Exporting& ex) {
  if (refuse_when_busy(app, ui)) return false;
  const document::RawSource* raw = negative_source(app);
  if (!raw) return false;
  // A copy, because the thread outlives this call and the document may change or close meanwhile.
  document::RawSource source = *raw;
  const document::DocumentContent& content = app.active->doc.content;
  // The name comes from the decode's own path when there is one, then from the stored source name;
  // with neither, the untitled name is used.
  const std::optional<fs::path> raw_path =
      source.decode && source.decode->path ? source.decode->path
      : source.name.empty()                ? std::nullopt
                                           : std::optional<fs::path>(source.name);
  const std::string stem = base_name(raw_path, app.tr("app.untitled"));
  const auto path = ask_save_path(ex.services.chooser, app.tr("cmd.raw.export.negative"),
                                  gpu::develop::negative_file_name(stem, app.tr("negative.suffix")),
                                  Filter{"DNG", {"dng"}});
  // Returning false tells `run_export` to put the dialog back.
  if (!path) return false;
  const std::string name = openjob::file_name_of(path->path.filename());
  auto [tx, rx] = chan::make<ExportReply>();
  // Held by both the thread and the file-job slot. The writer gets the address of its cancel
  // field, so the thread's own reference must last until the call returns.
  const job::JobPtr job = job::make_job();
  ex.services.spawn(
      std::string(NEGATIVE_THREAD),
      [tx = std::move(tx), source = std::move(source), held = held_of(ex.services, content), job,
       target = path->path, name, repaint_fn = ex.services.repaint]() mutable {
        const job::ScopedCurrent current(job);
        const auto* cancel = reinterpret_cast<const std::int32_t*>(&job->cancel);
        auto r = gpu::develop::negative_dng(source, held, target, cancel);
        tx.send(r ? ExportReply(name) : ExportReply(std::unexpected(file_error(name, r.error()))));
        if (repaint_fn) repaint_fn();
      });
  // A thread that did not start was logged by the spawner, with the system's reason.
  hold_export(app, std::move(rx), name, path->path, job);
  return true;
}

void poll_file_job(App& app, Ui& ui) {
  if (!app.file_job) return;
  // Another kind of file job may occupy the slot; it is left alone here.
  auto* running = std::get_if<filejob::Export>(&app.file_job->kind);
  if (!running) return;
  auto got = running->receiver.try_recv();
  if (got.status == chan::Status::Empty) {
    // Asks for another look shortly, so that the answer is collected even when nothing else causes
    // a frame.
    ui.repaint_after(100);
    return;
  }
  // The name is read before the slot is cleared, and the slot is cleared before the messages and
  // the quit request, so the finished job no longer counts as running.
  const std::string name = openjob::file_name_of(app.file_job->target.filename());
  app.file_job.reset();
  bool ok = false;
  if (got.status == chan::Status::Disconnected) {
    app.toast(ui,
              jobs::file_error_text(app, {name, "worker stopped", io::FileErrorKind::Write, false}),
              true);
  } else if (*got.value) {
    // The outer star opens the received message and the inner one the file name it carries.
    app.toast(ui, text::tr_fmt(app.lang(), "exported", **got.value), false);
    ok = true;
  } else {
    app.toast(ui, jobs::file_error_text(app, got.value->error()), true);
  }
  if (!ok) {
    // As after a failed save: nothing waits for a file that was not written.
    app.close_after_save.reset();
    app.save_all_then_quit = false;
  }
  if (app.quit_after_file_job) {
    // The postponed quit is used up either way, but it is carried out only after a success, so the
    // user gets to see a failure.
    app.quit_after_file_job = false;
    if (ok) app.request_quit(ui);
  }
}

// ---- [SECTION] drawing ----

namespace {

// In points. The view size also appears as numbers in `panned`, `preview_origin` and
// `preview_box`, which must agree with it.
constexpr float AREA_W = 600.0f, AREA_H = 470.0f, COLUMN_W = 260.0f;
const ImVec4 TEXT_LIGHT{230 / 255.0f, 230 / 255.0f, 230 / 255.0f, 1.0f};
const ImVec4 TEXT_GREY{156 / 255.0f, 156 / 255.0f, 156 / 255.0f, 1.0f};

using ui::pressed;

void light_label(const std::string& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, TEXT_LIGHT);
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
}

void hover_text(const std::string& t) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", t.c_str());
}

// The 100 % view with its labels; dragging pans it.
void preview_panel(const App& app, ExportDialog& d, float p, const Prefs& prefs, std::uint64_t W,
                   std::uint64_t H) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves the view's space and takes the mouse, so the drag stays active when the pointer
  // leaves the area.
  ImGui::InvisibleButton("##export-view", ImVec2(AREA_W, AREA_H));
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  const ImVec2 end(at.x + AREA_W, at.y + AREA_H);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, end, IM_COL32(28, 28, 28, 255), 6.0f);
  dl->PushClipRect(at, end, true);
  if (d.preview_texture && d.preview_shown) {
    const Crop& c = d.preview_shown->second;
    // Crop pixels divided by the display scale give points, so one image pixel covers one device
    // pixel.
    const float w = static_cast<float>(c.width) / p, h = static_cast<float>(c.height) / p;
    const auto [x0, y0] = preview_origin({at.x, at.y}, c.width, c.height, p);
    const ImVec2 a(x0, y0), b(a.x + w, a.y + h);
    if (prefs.kind != Kind::Jpeg) {
      // Transparency shows as a checkerboard, as on the canvas.
      constexpr float CELL = 8.0f;
      dl->AddRectFilled(a, b, IM_COL32(204, 204, 204, 255));
      // Odd rows start one cell further in, and cells are cut at the picture's right and bottom
      // edges.
      for (float y = a.y; y < b.y; y += CELL)
        for (float x = a.x + (static_cast<int>((y - a.y) / CELL) % 2 ? CELL : 0.0f); x < b.x;
             x += 2 * CELL)
          dl->AddRectFilled(ImVec2(x, y), ImVec2(std::min(x + CELL, b.x), std::min(y + CELL, b.y)),
                            IM_COL32(242, 242, 242, 255));
    }
    dl->AddImage(*d.preview_texture, a, b);
  }
  // White at two thirds: the toolkit's colours are straight, so the premultiplied grey is undone.
  const ImU32 label = ui::from_premultiplied(170, 170, 170, 170);
  ImFont* small = theme::font(theme::Family::Proportional, 11.5f);
  const float fs = 11.5f;
  dl->AddText(small, fs, ImVec2(at.x + 8, end.y - 8 - fs), label, "100 %");
  std::string status;
  // Without the prepared source no preview can run yet, so that state takes precedence over an
  // update in progress.
  if (!d.full)
    status = app.tr("export.preparing");
  else if (d.preview_receiver)
    status = app.tr("export.updating");
  if (!status.empty()) {
    const ImVec2 sz = small->CalcTextSizeA(fs, FLT_MAX, 0.0f, status.c_str());
    dl->AddText(small, fs, ImVec2(end.x - 8 - sz.x, end.y - 8 - sz.y), label, status.c_str());
  }
  dl->PopClipRect();
  // A threshold of 0 lets the pan start with the first movement. Only the centre changes here;
  // `dialog_frame` derives the new crop later in the same frame.
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    d.view_centre = panned(d.view_centre, {delta.x, delta.y}, p, W, H);
  }
  if (active)
    ui::set_cursor(ui::Cursor::Grabbing);
  else if (hovered)
    ui::set_cursor(ui::Cursor::Grab);
  if (hovered || active) ImGui::SetTooltip("%s", app.tr("export.view.tip").c_str());
}

bool select_button(const char* label, bool selected) {
  if (selected)
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  const bool clicked = ImGui::Button(label);
  // Tests the same parameter as the push, not the click, so the style stack stays balanced in the
  // frame where the selection changes.
  if (selected) ImGui::PopStyleColor();
  return clicked;
}

void options(const App& app, const ExportDialog& d, Prefs& prefs,
             std::array<std::uint64_t, 2>& size, bool& lock, Action& action) {
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + COLUMN_W);
  ImGui::PushItemWidth(COLUMN_W);
  ui::section_heading(app.tr("export.format"));
  for (const Kind k : {Kind::Jpeg, Kind::Png, Kind::Tiff, Kind::WebP, Kind::Psd, Kind::Dng}) {
    // Kinds this document cannot use are left out. JPEG comes first and starts the row; the others
    // follow on the same line.
    if (k == Kind::Psd && !d.psd_allowed) continue;
    if (k == Kind::Dng && !d.negative) continue;
    if (k != Kind::Jpeg) ImGui::SameLine();
    if (select_button(std::string(settings::export_::label(k)).c_str(), prefs.kind == k))
      prefs.kind = k;
  }
  ImGui::Dummy(ImVec2(0, 8));
  // These two kinds have no typed size, no estimate and no colour choices, so the sections below
  // are skipped or replaced for them.
  const bool layered = prefs.kind == Kind::Psd || prefs.kind == Kind::Dng;
  switch (prefs.kind) {
    case Kind::Jpeg: {
      // The shared typed slider: a double click gives back 100, and a number can be typed.
      float q = prefs.quality;
      // The slider edits a float copy, and the stored quality changes only when it reports a
      // change.
      if (ui::typed_slider(
              app.tr("export.quality"), q, 0, 1.0f, 100.0f, 100.0f, 0.0f,
              [](float v) { return fmt::format("{:.0f}", v); }, app.tr("export.quality.tip"),
              [](std::string_view t) { return ui::parse_typed_number(t); }, false, false)
              .changed)
        prefs.quality = settings::export_::quality_from_slider(q);
      light_label(app.tr("export.matte"));
      ImGui::SameLine();
      ImGui::ColorEdit3("##matte", prefs.matte.data(), ImGuiColorEditFlags_NoInputs);
      ui::hint_label(app.tr("export.matte.tip"));
      break;
    }
    case Kind::Png:
    case Kind::Tiff:
    case Kind::Psd:
      light_label(app.tr("export.depth"));
      ImGui::SameLine();
      if (select_button(app.tr("export.8bit").c_str(), !prefs.sixteen_bit))
        prefs.sixteen_bit = false;
      ImGui::SameLine();
      if (select_button(app.tr("export.16bit").c_str(), prefs.sixteen_bit))
        prefs.sixteen_bit = true;
      ui::hint_label(app.tr(prefs.kind == Kind::Png    ? "export.png.tip"
                            : prefs.kind == Kind::Tiff ? "export.tiff.tip"
                                                       : "export.psd.tip"));
      break;
    case Kind::WebP:
      ui::hint_label(app.tr("export.webp.tip"));
      break;
    case Kind::Dng:
      ui::hint_label(app.tr("export.dng.tip"));
      break;
  }
  if (d.facts.cmyk && !layered) {
    ImGui::Dummy(ImVec2(0, 8));
    // PNG and WebP cannot keep CMYK here, so they show a note in place of the checkbox.
    if (prefs.kind == Kind::Png || prefs.kind == Kind::WebP) {
      ui::hint_label(app.tr("export.cmyk.rgb"));
    } else {
      ImGui::Checkbox(app.tr("export.keep.cmyk").c_str(), &prefs.keep_cmyk);
      hover_text(app.tr("export.keep.cmyk.tip"));
    }
  }
  // The choice appears only where it has an effect: `save_options` ignores it for a file that
  // stays CMYK, and an sRGB document has nothing to convert.
  if (d.facts.space != color::WorkingSpace::Srgb && !layered && !keeps_cmyk(prefs, d.facts.cmyk)) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Checkbox(app.tr("export.to.srgb").c_str(), &prefs.to_srgb);
    static constexpr std::string_view SPACE_NAMES[] = {"sRGB", "Adobe RGB (1998)", "ProPhoto RGB",
                                                       "Display P3"};
    // The table follows the order of the `WorkingSpace` values; the remainder keeps the index
    // inside its four entries.
    hover_text(text::tr_fmt(app.lang(), "export.to.srgb.tip",
                            SPACE_NAMES[static_cast<std::size_t>(d.facts.space) % 4]));
  }
  ImGui::Dummy(ImVec2(0, 14));
  ui::section_heading(app.tr("export.size"));
  if (prefs.kind == Kind::Psd) {
    ui::hint_label(
        text::tr_fmt(app.lang(), "export.psd.size", d.document_width, d.document_height));
  } else if (prefs.kind == Kind::Dng) {
    if (d.negative)
      ui::hint_label(
          text::tr_fmt(app.lang(), "export.dng.size", (*d.negative)[0], (*d.negative)[1]));
  } else {
    const std::uint64_t limit = side_limit(prefs.kind);
    // Choosing a format with a lower limit shrinks the size at once. The smaller size is stored,
    // so going back to the former format does not restore the old one.
    size = within_limit(size[0], size[1], limit);
    size_fields(app, d, limit, size, lock);
  }
  if (!layered) {
    ImGui::Dummy(ImVec2(0, 14));
    const DocFacts& f = d.facts;
    // Built from the values edited in this very frame, so the label greys as soon as a choice
    // makes the number out of date.
    const io::SaveOptions now = save_options(prefs, f, size[0], size[1]);
    const bool stale = !d.estimate_options || estimate_stale(*d.estimate_options, now);
    ImGui::PushStyleColor(ImGuiCol_Text, stale ? TEXT_GREY : TEXT_LIGHT);
    const std::string label = d.estimate_options ? text::tr_fmt(app.lang(), "export.estimate",
                                                                estimate_text(d.estimate_bytes))
                                                 : app.tr("export.estimating");
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    hover_text(app.tr("export.estimate.tip"));
  }
  ImGui::Dummy(ImVec2(0, 18));
  // The negative is made from the RAW source and not from the flattened image, so it need not wait
  // for the preparation.
  const bool ready = prefs.kind == Kind::Dng || d.full != nullptr;
  ImGui::BeginDisabled(!ready);
  if (ui::accent_button(app.tr("export.go")) && ready) action = Action::Export;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(app.tr("cancel").c_str())) action = Action::Cancel;
  ImGui::PopItemWidth();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

}  // namespace

void size_fields(const App& app, const ExportDialog& d, std::uint64_t limit,
                 std::array<std::uint64_t, 2>& size, bool& lock) {
  // Taken from the document and not from the current size, so repeated edits with the lock on do
  // not add up rounding errors.
  const double aspect = static_cast<double>(d.document_width) /
                        static_cast<double>(std::max<std::uint64_t>(d.document_height, 1));
  const std::uint64_t one = 1;
  ImGui::PushItemWidth(130.0f);
  light_label(app.tr("export.width"));
  ImGui::SameLine(90.0f);
  // Signed fields: a typed "-5" reads as a negative number and is clamped to 1, where an
  // unsigned field would wrap it round to the largest size.
  const std::int64_t least = 1, most = static_cast<std::int64_t>(limit);
  const auto side = [&](std::int64_t v) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, least, most));
  };
  auto w = static_cast<std::int64_t>(size[0]), h = static_cast<std::int64_t>(size[1]);
  if (ImGui::DragScalar("##w", ImGuiDataType_S64, &w, 0.25f, &least, &most, "%lld px",
                        ImGuiSliderFlags_AlwaysClamp)) {
    size[0] = side(w);
    // For a 3000 x 2000 document the aspect is 1.5, so a width of 1000 gives 666.67 and a height
    // of 667.
    if (lock) size[1] = clamp_side(static_cast<double>(size[0]) / aspect, limit);
  }
  light_label(app.tr("export.height"));
  ImGui::SameLine(90.0f);
  if (ImGui::DragScalar("##h", ImGuiDataType_S64, &h, 0.25f, &least, &most, "%lld px",
                        ImGuiSliderFlags_AlwaysClamp)) {
    size[1] = side(h);
    if (lock) size[0] = clamp_side(static_cast<double>(size[1]) * aspect, limit);
  }
  light_label(app.tr("export.scale"));
  ImGui::SameLine(90.0f);
  // Shown from the width alone; with the lock off the height may stand at another percentage.
  float scale =
      static_cast<float>(static_cast<double>(size[0]) /
                         static_cast<double>(std::max<std::uint64_t>(d.document_width, 1)) * 100.0);
  // The highest scale at which the larger side still fits: 8000 x 6000 with a limit of 16000
  // allows 200 %.
  const float top = static_cast<float>(
      static_cast<double>(limit) /
      static_cast<double>(std::max({d.document_width, d.document_height, one})) * 100.0);
  if (ImGui::DragFloat("##scale", &scale, 0.5f, 0.1f, top, "%.1f %%",
                       ImGuiSliderFlags_AlwaysClamp)) {
    size = scaled_size(d.document_width, d.document_height, scale, limit);
    // A scale sets both sides in the document's proportions, so the lock is switched on to match.
    lock = true;
  }
  ImGui::PopItemWidth();
  // Switching the lock on keeps the width and fits the height to it at once; switching it off
  // changes no size.
  if (ImGui::Checkbox(app.tr("export.lock").c_str(), &lock) && lock)
    size[1] = clamp_side(static_cast<double>(size[0]) / aspect, limit);
  if (size[0] != d.document_width || size[1] != d.document_height) {
    ImGui::SameLine();
    if (ImGui::Button(app.tr("export.original").c_str()))
      size = {d.document_width, d.document_height};
  }
}

void export_dialog(App& app, Ui& ui, Exporting& ex, ui::TextureStore* textures) {
  if (!ex.dialog) return;
  // Checked before drawing as well as in `dialog_frame`, so a dialog of another document is not
  // shown for a frame.
  if (!app.active || app.active->doc.id != ex.dialog->document_id) {
    close_dialog(app, ex);
    return;
  }
  ExportDialog& d = *ex.dialog;
  const float p = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
  // The controls work on copies of the preferences, size and lock, which take effect together in
  // `dialog_frame` at the end.
  Prefs prefs = app.settings.export_;
  prefs.kind = settings::export_::usable_kind(prefs.kind, d.psd_allowed, d.negative.has_value());
  std::array<std::uint64_t, 2> size{d.width, d.height};
  bool lock = d.lock;
  Action action = Action::None;
  const char* id = "##export-dialog";
  // Requested in each frame while the dialog exists, so `ex.dialog` decides whether it is open and
  // not the toolkit's own popup state.
  ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {20.0f, 20.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  if (ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushFont(theme::font(theme::Family::Semibold, 16.0f));
    light_label(app.tr("export.as"));
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 10));
    const bool psd = prefs.kind == Kind::Psd;
    preview_panel(app, d, p, prefs, psd ? d.document_width : d.width,
                  psd ? d.document_height : d.height);
    ImGui::SameLine(0.0f, 16.0f);
    options(app, d, prefs, size, lock, action);
    // Escape first closes a list or the matte picker over the dialog, or ends the typing of a
    // value; only then does it close the dialog.
    const bool typing = ImGui::GetIO().WantTextInput && pressed(ImGuiKey_Escape);
    if (modal::dismissed() && action == Action::None && !typing) action = Action::Cancel;
    ImGui::EndPopup();
  }
  // Both pushes happen before the popup is begun, so they are popped whether or not it was drawn.
  ImGui::PopStyleVar(2);
  // Runs even when the popup was not drawn, so thread answers are still collected. It may destroy
  // the dialog, so nothing may use `d` after it.
  dialog_frame(app, ui, ex, p, prefs, size, lock, action, textures);
}

}  // namespace export_ui
