// Panorama stitching beside Hugin's command-line chain on the same five views of a synthetic
// scene (16-bit TIFFs for the peer): the whole stitch (pto_gen, cpfind, autooptimiser,
// pano_modify, nona, enblend against pano::stitch), and blending alone (nona + enblend against
// the label map and the multi-band blend with the cameras known). Each side's wall time and peak
// memory are counted in the same run; the peer is skipped where it is not installed.
//
// Peak memory of the stitch is the process's resident high-water mark, reset before the run
// (Linux: "5" into /proc/self/clear_refs); a peer's is its own maximum resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../editor-core/tests/pano/scene.hpp"
#include "pano/blend.hpp"
#include "pano/stitch.hpp"
#include "peer_files.hpp"
#include "process_time.hpp"

namespace pano_bench {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t VIEW_W = 1500, VIEW_H = 1000;
constexpr double FOCAL = 1300.0;
constexpr int VIEWS = 5;
constexpr double STEP = 0.55;  // radians between neighbouring views

struct Views {
  std::vector<pano::PanoPhoto> photos;
  std::vector<pano::Mat3> rotations;
  fs::path dir;
  std::vector<fs::path> tiffs;
};

// Baseline uncompressed RGB TIFF, 16 bits a sample, from the views' linear values.
void write_tiff16(const fs::path& out, const pano::PanoPhoto& p) {
  const std::uint32_t w = static_cast<std::uint32_t>(p.width);
  const std::uint32_t h = static_cast<std::uint32_t>(p.height);
  const std::uint32_t data_bytes = w * h * 6;
  std::vector<std::uint8_t> b;
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const std::uint32_t bits_at = 8, ifd_at = 16;
  b = {'I', 'I', 42, 0};
  u32(ifd_at);
  u16(16);
  u16(16);
  u16(16);
  u16(0);
  const std::uint16_t entries = 10;
  const std::uint32_t data_at = ifd_at + 2 + entries * 12 + 4;
  u16(entries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t v) {
    u16(tag);
    u16(type);
    u32(count);
    u32(v);
  };
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 3, bits_at);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, data_at);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, h);
  entry(279, 4, 1, data_bytes);
  entry(284, 3, 1, 1);
  u32(0);
  for (std::uint64_t i = 0; i < p.pixels.size(); ++i) {
    const float v = pano::half_to_float(p.pixels[i]);
    // Gamma-encoded for the peer, which expects display-referred files.
    const float e = std::pow(std::clamp(v, 0.0f, 1.0f), 1.0f / 2.2f);
    u16(static_cast<std::uint16_t>(e * 65535.0f + 0.5f));
  }
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

const Views& views() {
  static const Views v = [] {
    Views out;
    const pano_test::Scene scene(11, 1400);
    out.dir = bench_files::make_scratch("pano-bench");
    for (int i = 0; i < VIEWS; ++i) {
      const double yaw = (i - (VIEWS - 1) / 2.0) * STEP;
      const pano::Mat3 r = pano_test::view_rotation(yaw, 0.01 * (i % 2 ? 1 : -1));
      out.rotations.push_back(r);
      out.photos.push_back(
          pano_test::render(scene, r, FOCAL, VIEW_W, VIEW_H, i == 2 ? 0.7f : 1.0f));
      out.tiffs.push_back(out.dir / ("view" + std::to_string(i) + ".tif"));
      write_tiff16(out.tiffs.back(), out.photos.back());
    }
    return out;
  }();
  return v;
}

bool on_path(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line through the shell in `dir`; its wall seconds and maximum resident size.
struct Ran {
  bool ok = false;
  double seconds = 0.0;
  double peak_mb = 0.0;
};
Ran run_peer(const fs::path& dir, const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", ("{ " + cmd + "; } >/dev/null 2>&1").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Ran r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // wait4 reports the shell together with the commands it waited for: the largest of them.
  r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Peak resident size of this process since the last reset, in MB.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_mb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  double kb = 0.0;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> kb;
      return kb / 1024.0;
    }
    std::getline(in, key);
  }
  return 0.0;
}

// enblend's default graph-cut seams ran for over 13 minutes on these five views without
// finishing (a 4209 x 1012 canvas, 8 cores under load 28), so the peer takes its classic
// nearest-feature seams; its multi-band blend is the same. A peer still running after the limit
// counts as not finished.
const std::string ENBLEND =
    "timeout 600 enblend --primary-seam-generator=nearest-feature-transform";

// Each step of the peer chain as one shell command, each tool a process of its own.
std::string hugin_chain(const Views& v, bool blend_only) {
  std::string files;
  for (const auto& t : v.tiffs) files += " " + t.filename().string();
  const double hfov = 2.0 * std::atan(static_cast<double>(VIEW_W) / 2.0 / FOCAL) * 180.0 / M_PI;
  if (blend_only) return "nona -m TIFF_m -o part p.pto && " + ENBLEND + " -o peer.tif part*.tif";
  return "rm -f part*.tif && pto_gen -f " + std::to_string(hfov) + " -o p.pto" + files +
         " && cpfind -o p.pto p.pto && autooptimiser -a -m -l -s -o p.pto p.pto"
         " && pano_modify --canvas=AUTO --crop=AUTO -o p.pto p.pto"
         " && nona -m TIFF_m -o part p.pto && " +
         ENBLEND + " -o peer.tif part*.tif";
}

bool hugin_present() {
  for (const char* t : {"pto_gen", "cpfind", "autooptimiser", "pano_modify", "nona", "enblend"})
    if (!on_path(t)) return false;
  return true;
}

void BM_PanoStitchBesideHugin(benchmark::State& state) {
  const Views& v = views();
  double ours = 0.0, ours_peak = 0.0;
  std::uint64_t used = 0;
  for (auto _ : state) {
    reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = pano::stitch(v.photos, std::nullopt, true, pano::Projection::Spherical, {}, {});
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ours_peak = peak_mb();
    if (!r) {
      state.SkipWithError("stitch failed");
      return;
    }
    used = r->used.size();
  }
  state.counters["ours_s"] = ours;
  state.counters["ours_peak_mb"] = ours_peak;
  state.counters["used"] = static_cast<double>(used);
  if (hugin_present()) {
    const Ran peer = run_peer(v.dir, hugin_chain(v, false));
    if (peer.ok) {
      state.counters["peer_s"] = peer.seconds;
      state.counters["peer_peak_mb"] = peer.peak_mb;
      state.counters["ratio"] = ours / peer.seconds;
    }
  }
  bench_time::count_load(state);
}
BENCHMARK(BM_PanoStitchBesideHugin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Blending alone with the views' true cameras; the peer blends from the chain's own project
// (so this runs after the stitch above).
void BM_PanoBlendBesideNonaEnblend(benchmark::State& state) {
  const Views& v = views();
  std::vector<pano::PlacedPhoto> placed(v.photos.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    placed[i].pixels = v.photos[i].pixels;
    placed[i].width = VIEW_W;
    placed[i].height = VIEW_H;
    placed[i].camera.rotation = v.rotations[i];
    placed[i].camera.cx = VIEW_W / 2.0;
    placed[i].camera.cy = VIEW_H / 2.0;
  }
  const auto bounds = pano::canvas_bounds(placed, FOCAL, FOCAL, pano::Projection::Spherical);
  const auto size = pano::canvas_size(*bounds, FOCAL, pano::Projection::Spherical);
  const pano::CanvasFrame frame{FOCAL, bounds->min_x, bounds->min_y, pano::Projection::Spherical};
  double ours = 0.0, ours_peak = 0.0;
  for (auto _ : state) {
    reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    const auto labels = pano::blend::label_map(frame, placed, FOCAL, size->width, size->height);
    const auto out = pano::blend::blend(frame, placed, size->width, size->height, FOCAL,
                                        pano::pyramid_levels(placed), labels, {});
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ours_peak = peak_mb();
    benchmark::DoNotOptimize(out);
  }
  state.counters["ours_s"] = ours;
  state.counters["ours_peak_mb"] = ours_peak;
  state.counters["canvas_mp"] = static_cast<double>(size->width * size->height) / 1e6;
  if (hugin_present() && fs::exists(v.dir / "p.pto")) {
    const Ran peer = run_peer(v.dir, hugin_chain(v, true));
    if (peer.ok) {
      state.counters["peer_s"] = peer.seconds;
      state.counters["peer_peak_mb"] = peer.peak_mb;
      state.counters["ratio"] = ours / peer.seconds;
    }
  }
  bench_time::count_load(state);
}
BENCHMARK(BM_PanoBlendBesideNonaEnblend)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

}  // namespace pano_bench
