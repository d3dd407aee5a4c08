// The photo catalogue at library scale: 10,000 generated 640 x 480 JPEGs (about 40 KB each) in
// 20 folders of a temporary directory, each measurement beside the plain loop it must keep up
// with, in the same run:
// - adding the folders (walk, fingerprints, batched registration) against a loop that reads and
//   FNV-hashes every file: goal at most 1.5 times the loop; exiftool -fast -r beside it when it is
//   installed;
// - making and storing every thumbnail (the library's preview maker and the catalogue store) on
//   the thumbnail makers' thread count against a loop on as many threads that decodes with
//   libjpeg, box-reduces to 384 px and encodes at quality 82: goal at most 2 times the loop;
// - the library list of the 10,000 rows, each with a 20 KB thumbnail: at most 20 ms under the
//   catalogue lock (the rows read and copied), beside the time of converting them and of both
//   together.
// CATALOG_BENCH_PHOTOS sets another number of photos (a multiple of 20).
//   build/bench/editor-bench --benchmark_filter=Catalog
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "catalog/db.hpp"
#include "catalog/thumb.hpp"
#include "library/files.hpp"
#include "library/jobs.hpp"
#include "library/photos.hpp"
#include "library/thumbs.hpp"
#include "library/worker.hpp"
#include "raw/source.hpp"

namespace catalog_bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FOLDERS = 20;
constexpr std::uint64_t W = 640, H = 480;

std::size_t photo_count() {
  const char* v = std::getenv("CATALOG_BENCH_PHOTOS");
  const long n = v ? std::atol(v) : 10000;
  return static_cast<std::size_t>(std::max(20L, n - n % FOLDERS));
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A picture with enough texture that it encodes to roughly 40 KB at quality 82, different per
// photo so that no two files share a fingerprint.
std::vector<std::uint8_t> picture(std::size_t seed) {
  std::vector<std::uint8_t> rgb(W * H * 3);
  std::minstd_rand noise(static_cast<std::uint32_t>(seed) + 1);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const std::uint8_t n = static_cast<std::uint8_t>(noise() & 31);
      std::uint8_t* p = &rgb[(y * W + x) * 3];
      p[0] = static_cast<std::uint8_t>((x + seed) * 255 / (W + 64)) ^ n;
      p[1] = static_cast<std::uint8_t>(y * 255 / H) + n;
      p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8 + seed) & 1) ? 200 : 40) + n;
    }
  return rgb;
}

// The photo tree, made once per process and removed at exit.
struct Tree {
  fs::path root;
  std::vector<fs::path> folders, files;
  std::uint64_t bytes = 0;

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "catalog-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    const std::size_t n = photo_count();
    for (int f = 0; f < FOLDERS; ++f) {
      folders.push_back(root / fmt::format("folder-{:02}", f));
      fs::create_directories(folders.back());
    }
    files.resize(n);
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> total{0};
    std::vector<std::thread> makers;
    for (unsigned t = 0; t < 3; ++t)
      makers.emplace_back([&] {
        for (std::size_t i; (i = next++) < n;) {
          auto jpeg = catalog::encode_thumbnail(picture(i), W, H);
          files[i] = folders[i % FOLDERS] / fmt::format("IMG_{:05}.jpg", i);
          std::ofstream(files[i], std::ios::binary)
              .write(reinterpret_cast<const char*>(jpeg->jpeg.data()),
                     static_cast<std::streamsize>(jpeg->jpeg.size()));
          total += jpeg->jpeg.size();
        }
      });
    for (auto& m : makers) m.join();
    bytes = total;
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

// A fresh catalogue installed for one measurement.
struct Installed {
  fs::path file;
  explicit Installed(const std::string& name) : file(tree().root / (name + ".sqlite")) {
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(file.string() + s);
    auto c = catalog::Catalog::open(file);
    if (!c) std::abort();
    const catalog::Locked locked = catalog::lock();
    locked.catalog().emplace(std::move(*c));
  }
  ~Installed() {
    const catalog::Locked locked = catalog::lock();
    locked.catalog().reset();
  }
};

// The plain loop: every file read whole and FNV-hashed, as the fingerprint does.
double read_and_hash(const std::vector<fs::path>& files) {
  const auto t0 = Clock::now();
  std::uint64_t sink = 0;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    sink ^= raw::fnv1a64(bytes);
  }
  benchmark::DoNotOptimize(sink);
  return seconds_since(t0);
}

void BM_CatalogAddFolders(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    const double loop = read_and_hash(t.files);  // also warms the page cache for both
    Installed db("add");
    library::LibraryProgress progress;
    const auto t0 = Clock::now();
    const auto message =
        library::add_folders(t.folders, progress, library_ui::job_services(text::Lang::En));
    const double add = seconds_since(t0);
    state.counters["add_s"] = add;
    state.counters["read_hash_s"] = loop;
    state.counters["ratio"] = add / loop;
    state.counters["photos"] = static_cast<double>(t.files.size());
    state.counters["mean_kb"] = static_cast<double>(t.bytes) / 1024.0 / t.files.size();
    if (std::system("command -v exiftool >/dev/null 2>&1") == 0) {
      const auto e0 = Clock::now();
      const std::string cmd = "exiftool -fast -r -q -q " + t.root.string() + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) state.counters["exiftool_s"] = seconds_since(e0);
    }
    state.SetLabel(message.text);
  }
}
BENCHMARK(BM_CatalogAddFolders)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- thumbnails ----

// The peer: libjpeg decode, box reduction to the thumbnail size, encode at quality 82.
void libjpeg_thumbnail(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  jpeg_decompress_struct d{};
  jpeg_error_mgr e{};
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  const std::uint64_t w = d.output_width, h = d.output_height;
  std::vector<std::uint8_t> rgb(w * h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &rgb[d.output_scanline * w * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  const auto [tw, th] = catalog::thumbnail_size(w, h);
  std::vector<std::uint8_t> small(tw * th * 3);
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t y0 = y * h / th, y1 = std::max((y + 1) * h / th, y0 + 1);
    for (std::uint64_t x = 0; x < tw; ++x) {
      const std::uint64_t x0 = x * w / tw, x1 = std::max((x + 1) * w / tw, x0 + 1);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy)
        for (std::uint64_t sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += rgb[(sy * w + sx) * 3 + c];
      const std::uint64_t n = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        small[(y * tw + x) * 3 + c] = static_cast<std::uint8_t>(sum[c] / n);
    }
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr ce{};
  c.err = jpeg_std_error(&ce);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = static_cast<JDIMENSION>(tw);
  c.image_height = static_cast<JDIMENSION>(th);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, catalog::THUMB_QUALITY, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &small[c.next_scanline * tw * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  benchmark::DoNotOptimize(out_size);
  free(out);
}

// Runs body(path) over every file on `threads` threads.
template <class F>
double on_threads(const std::vector<fs::path>& files, unsigned threads, F&& body) {
  const auto t0 = Clock::now();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      for (std::size_t k; (k = next++) < files.size();) body(files[k]);
    });
  for (auto& t : pool) t.join();
  return seconds_since(t0);
}

void BM_CatalogThumbnails(benchmark::State& state) {
  Tree& t = tree();
  const unsigned threads = library::thumb_make_threads(std::thread::hardware_concurrency());
  for (auto _ : state) {
    Installed db("thumbs");
    library::LibraryProgress progress;
    (void)library::add_folders(t.folders, progress, library_ui::job_services(text::Lang::En));
    const library::PreviewReaders readers = library_ui::preview_readers();
    std::atomic<std::size_t> stored{0};
    const double ours = on_threads(t.files, threads, [&](const fs::path& p) {
      if (library::refresh_thumbnail(p, readers).value_or(0) != 0) ++stored;
    });
    const double peer = on_threads(t.files, threads, libjpeg_thumbnail);
    state.counters["threads"] = threads;
    state.counters["stored"] = static_cast<double>(stored.load());
    state.counters["ours_s"] = ours;
    state.counters["libjpeg_s"] = peer;
    state.counters["ratio"] = ours / peer;
  }
}
BENCHMARK(BM_CatalogThumbnails)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- the library list ----

void BM_CatalogListLockTime(benchmark::State& state) {
  const std::size_t n = photo_count();
  Installed db("list");
  {
    std::vector<std::uint8_t> thumb(20 * 1024);
    std::minstd_rand noise(7);
    for (auto& b : thumb) b = static_cast<std::uint8_t>(noise());
    const catalog::Locked locked = catalog::lock();
    catalog::Catalog& c = *locked.catalog();
    (void)catalog::begin(locked, c);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string path = fmt::format("/photos/folder-{:02}/IMG_{:05}.jpg", i % FOLDERS, i);
      const std::string print = fmt::format("{} {:016x}", 40000 + i, i * 2654435761u);
      (void)catalog::execute(
          locked, c,
          "INSERT INTO photos (path, fingerprint, added, opened, thumb, "
          "thumb_w, thumb_h, thumb_at) VALUES (?1, ?2, ?3, ?3, ?4, 384, 288, ?3)",
          {std::string_view(path), std::string_view(print), std::int64_t(1700000000 + i),
           catalog::Blob{thumb}});
    }
    (void)catalog::commit(locked, c);
  }
  std::size_t rows = 0;
  double locked = 0.0, converted = 0.0, whole = 0.0;
  library::ListedRows read;  // kept from list to list, as the worker keeps its own
  for (auto _ : state) {
    // The time the worker holds the lock: the rows read and copied, nothing else.
    const auto t0 = Clock::now();
    {
      const catalog::Locked locked = catalog::lock();
      (void)library::read_list_rows(locked, *locked.catalog(), read);
    }
    const double lock_s = seconds_since(t0);
    // Beside it, what the lock was held for when the entries were built inside: read and
    // converted in one go.
    const auto t1 = Clock::now();
    auto list = library::entries_from_rows(read);
    converted += seconds_since(t1);
    const auto t2 = Clock::now();
    {
      const catalog::Locked locked = catalog::lock();
      benchmark::DoNotOptimize(library::list_entries(locked, *locked.catalog()));
    }
    whole += seconds_since(t2);
    locked += lock_s;
    rows = list ? list->size() : 0;
    state.SetIterationTime(lock_s);
  }
  const double n_iter = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["convert_ms"] = 1000.0 * converted / n_iter;
  state.counters["read_and_convert_ms"] = 1000.0 * whole / n_iter;
  state.counters["lock_ms"] = 1000.0 * locked / n_iter;
}
BENCHMARK(BM_CatalogListLockTime)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace catalog_bench
