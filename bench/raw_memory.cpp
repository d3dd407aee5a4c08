// The work of opening a camera raw file in the window and exporting it, without the window: the
// open (decode, measurements and the developed preview), the full-size develop, the flattened
// copy and its reduced copy, and a JPEG written at quality 90 (a 16-bit TIFF for OUT.tif), in the
// order and on the paths the window takes. bench/raw_memory.sh runs it under /usr/bin/time for the
// process's peak resident memory, bench/develop_cpu.sh for its processor time, bench/tiff_export.sh
// for its wall time beside darktable-cli's; each step's resident memory, peak so far and processor
// time so far, the texture memory made so far and the page faults so far (new pages, which the
// kernel zeroes on first touch) go to standard error. With --batch the photo goes through the
// library's batch export instead, as a file that is not open in the window, into OUT's folder as
// a JPEG of quality 90.
//   build/bench/raw-memory PHOTO.CR2 OUT.jpg|OUT.tif [--detailed|--batch]
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "chan.hpp"
#include "document/mod.hpp"
#include "export/mod.hpp"
#include "files/rawopen.hpp"
#include "fulldecode.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/hal.hpp"
#include "gpu/mod.hpp"
#include "job.hpp"
#include "library/jobs.hpp"
#include "library/photos.hpp"
#include "library/worker.hpp"
#include "shell/memory.hpp"

namespace {

// Processor seconds of the whole process so far, all threads (the driver's included), and its
// page faults that found no page in place (each a new page the kernel maps, most of them zeroed).
struct Usage {
  double seconds = 0;
  long faults = 0;
};
Usage usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {s(u.ru_utime) + s(u.ru_stime), u.ru_minflt};
}

// VmRSS and VmHWM of this process in MB, its processor time, new texture memory and page faults
// so far.
void report(const char* step) {
  std::ifstream f("/proc/self/status");
  std::string line;
  long rss = 0, hwm = 0;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6)) / 1024;
  }
  const std::uint64_t made = gpu::hal::TEXTURE_MEMORY_MADE.load() >> 20;
  const Usage u = usage();
  std::fputs(fmt::format("{:<28} resident {:5} MB, peak {:5} MB, processor {:6.2f} s, "
                         "new textures {:5} MB, page faults {:7}\n",
                         step, rss, hwm, u.seconds, made, u.faults)
                 .c_str(),
             stderr);
}

int fail(const std::string& what) {
  std::fputs((what + "\n").c_str(), stderr);
  gpu::finish_before_exit();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --detailed: the full size is developed with noise reduction on as well as the sharpening
  // that is on by default, as a photographer sets them after the open.
  const bool detailed = argc == 4 && std::string_view(argv[3]) == "--detailed";
  const bool batch = argc == 4 && std::string_view(argv[3]) == "--batch";
  if (argc != 3 && !detailed && !batch) {
    std::fputs("usage: raw-memory PHOTO OUT.jpg|OUT.tif [--detailed|--batch]\n", stderr);
    return 2;
  }
  memory::set_up_heap();
  job::ask_short_slices();  // as the program starts
  editor_raw::install_full_decoder();
  report("start");
  const std::filesystem::path photo = argv[1], out = argv[2];

  if (batch) {
    library::LibraryExportOptions options;
    options.folder = out.parent_path().empty() ? std::filesystem::path(".") : out.parent_path();
    options.format = 1;
    options.quality = 90;
    library::LibraryProgress progress;
    std::vector<library::ExportItem> items{library::ExportFile{photo}};
    const library::LibraryJobMessage m = library::export_batch(
        std::move(items), options, progress, library_ui::job_services(text::Lang::En));
    report("exported");
    gpu::finish_before_exit();
    if (m.failed) return fail("the batch export failed: " + m.text);
    return 0;
  }

  openjob::OpenJob job;
  job.file_name = photo.filename().string();
  job.path = photo;
  job.layer_name = "Background";
  job.job = job::make_job();
  auto opened = rawopen::open_raw(job, 2560, openfile::flatten_on_gpu);
  auto* raw = std::get_if<openjob::Raw>(&opened);
  if (!raw) return fail("the open failed");
  editor_raw::Opened& hand = *raw->handover;
  // A staged open's whole light arrives from the "raw" thread.
  while (hand.decode.running) {
    auto r = hand.decode.running->try_recv();
    if (r.status == chan::Status::Empty) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (!r.value || !*r.value) return fail("the whole light failed");
    hand.decode.decoded = std::move(*r.value);
    hand.decode.running.reset();
  }
  report("opened");
  if (detailed) {
    ::develop::Develop& d = hand.doc.layers.front().raw->develop;
    d.noise_luma = 0.3f;
    d.noise_color = 0.4f;
  }

  // The export's snapshot of the document, developed at full size from the held decode.
  const document::Layer& layer = hand.doc.layers.front();
  const auto& d = hand.decode.decoded;
  const gpu::develop::HeldDecode held{layer.raw->decode, d, gpu::develop::shot_from(d->shot),
                                      d->dust_repair};
  const document::Compositor composite = [](const document::DocumentContent& c)
      -> std::expected<document::Composite, document::CompositeError> {
    auto r = document::composite_gpu(c, 0, c.layers.size(), true, document::export_options(c));
    if (!r) return std::unexpected(static_cast<document::CompositeError>(r.error()));
    return document::Composite{std::move(r->color), std::move(r->k)};
  };
  const export_::Developer develop = [&held](document::DocumentContent& c) {
    auto r = gpu::develop::render_full(c, std::span(&held, 1));
    report("developed at full size");
    return r;
  };
  auto prepared = export_::prepare_source(hand.doc, composite, develop);
  if (!prepared) return fail("the export's preparation failed: " + prepared.error().message);
  report("developed and flattened");

  export_::ExportJob ex;
  ex.path = out;
  ex.options.width = prepared->full->width();
  ex.options.height = prepared->full->height();
  // OUT.tif: a 16-bit TIFF, the export a peer's whole-raw conversion is measured against.
  const std::string ext = out.extension().string();
  const bool tiff = ext == ".tif" || ext == ".tiff";
  ex.options.format = tiff ? io::RasterFormat::Tiff : io::RasterFormat::Jpeg;
  // The TIFF's depth flag: 1 for 16 bits.
  ex.options.quality_or_depth = tiff ? 1 : 90;
  // Taken to sRGB from the document's working space, as the dialog's default asks.
  ex.options.to_srgb = true;
  ex.options.space = static_cast<color::WorkingSpace>(hand.doc.space);
  ex.prepared = prepared->full;
  // The window lets go of the dialog's snapshot and reduced copy when a flat file's export
  // starts: only the flattened copy goes to the writer.
  prepared->snapshot.reset();
  prepared->reduced.reset();
  if (auto r = export_::write_export(ex, composite); !r)
    return fail("the export failed: " + r.error().message);
  report("exported");
  gpu::finish_before_exit();
  return 0;
}
