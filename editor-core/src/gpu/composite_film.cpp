/*
 * Records the film pass as a chain of compute kernels and returns the finished frame texture. The
 * toned image is levelled by a guided filter and exposed, each film layer gets its spread and
 * halation, the joined planes become densities, adjacency adjusts those, and a last kernel mixes
 * the result over the backdrop. Textures come from the run's pool and go back once their last
 * reader has been recorded, so the order of the steps matters. Blurred coverage planes are shared
 * between steps through a small cache that lives for one pass.
 */
#include "gpu/composite_film.hpp"

#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "gpu/composite_adjust.hpp"

namespace gpu::composite {

BlurKernel blur_kernel(float sigma) {
  BlurKernel k;
  // Written as a negated comparison so that a NaN sigma also gives no blur.
  if (!(sigma >= 0.35f)) return k;
  if (sigma <= 2.0f) {
    k.kind = BlurKernel::Kind::Weights;
    // Sigma 1 gives radius 3 and 7 weights; the largest sigma on this path, 2, gives radius 5 and
    // 11 weights.
    k.radius = std::int32_t(std::ceil(2.5f * sigma));
    float sum = 0.0f;
    for (std::int32_t i = -k.radius; i <= k.radius; ++i) {
      k.weights.push_back(std::exp(-float(i * i) / (2.0f * sigma * sigma)));
      sum += k.weights.back();
    }
    // Weights that sum to 1 leave flat areas at their level despite the cut-off tails.
    for (float& w : k.weights) w /= sum;
    return k;
  }
  // Three passes of a box of radius r have a variance near sigma^2.
  k.kind = BlurKernel::Kind::Boxes;
  // A box of 2r + 1 pixels has variance ((2r + 1)^2 - 1) / 12, and three add up to a quarter of
  // that bracket; this solves for r. Sigma 2.5 gives 2.05, rounded to 2, with a variance of 6
  // against the wanted 6.25.
  k.radius = std::int32_t(
      std::max(std::round((std::sqrt(4.0f * sigma * sigma + 1.0f) - 1.0f) / 2.0f), 1.0f));
  return k;
}

namespace {

std::uint64_t div_up(std::uint64_t a, std::uint64_t b) {
  // A partial block at the end still gets a pixel: 10 by 4 gives 3.
  return (a + b - 1) / b;
}

// The largest power of two not above min(floor(sigma / 1.5), 32), at least 1.
std::uint64_t reduce_factor(float sigma) {
  // Sigma 10 gives 6 and so a factor of 4; sigma 100 is capped at 32. The test below also catches
  // NaN before the integer conversion.
  const float f = std::min(std::floor(sigma / 1.5f), 32.0f);
  if (!(f >= 1.0f)) return 1;
  return std::bit_floor(std::uint64_t(f));
}

// One object serves one film pass. It keeps references to the run and the adjustment, so it must
// not outlive them, and the adjustment must have its film table.
class Pass {
 public:
  Pass(CompositeRun& run, const adjust::GpuAdjust& form)
      : run_(run),
        c_(*run.batch->context),
        form_(form),
        spatial_(form.film_table->spatial),
        W_(run.document_width()),
        H_(run.document_height()),
        fw_(run.textures->frame_width),
        fh_(run.textures->frame_height) {}

  Texture composite(Texture toned, const FilmLayer& layer) {
    const auto& s = spatial_;
    const auto flm = buffer(form_.film_buffer);
    // Undo the standard rendering by areas: the guided filter of the level by itself.
    Texture un = rgba(), lv = plane(fw_, fh_), lv2 = plane(fw_, fh_);
    go("film_level", {read(toned), write(un), write(lv), write(lv2), flm}, fw_, fh_);
    // The guided filter blurs twice at the same sigma: first the two level planes, from which the
    // next kernel makes a and b, then a and b themselves.
    Texture m = blur(std::move(lv), s.area_sigma, W_, H_);
    Texture mm = blur(std::move(lv2), s.area_sigma, W_, H_);
    Texture a = plane(fw_, fh_), b = plane(fw_, fh_);
    go("film_gf_ab", {read(m), read(mm), write(a), write(b), blk(FilmEpsPrm{s.area_eps})}, fw_,
       fh_);
    // Given back only after the kernel reading them is recorded, since the pool may hand them out
    // again. The toned image is kept, because the exposing and finishing kernels still read it.
    give(std::move(m)), give(std::move(mm));
    Texture ma = blur(std::move(a), s.area_sigma, W_, H_);
    Texture mb = blur(std::move(b), s.area_sigma, W_, H_);
    Texture e = rgba(), halo = rgba();
    go("film_expose", {read(toned), read(un), read(ma), read(mb), write(e), write(halo), flm}, fw_,
       fh_);
    give(std::move(un)), give(std::move(ma)), give(std::move(mb));
    // The exposure's fourth channel serves as coverage for the blurs below and is needed until the
    // adjacency loop is done.
    Texture A = pick(e, 3, false);
    const std::uint64_t kh = reduce_factor(s.halo_near);
    // Both sigmas are restated in reduced pixels: a near sigma of 12 gives a factor of 8 and
    // becomes 1.5, and a wide one of 48 becomes 6.
    const float near = s.halo_near / float(kh), wide = s.halo_wide / float(kh);
    std::vector<Texture> joined;
    // At most three, the number of planes the density kernel binds; at least one is needed, as
    // joined[0] is read without a test.
    const std::size_t layers = std::min<std::size_t>(s.layers, 3);
    for (std::size_t l = 0; l < layers; ++l) {
      auto spread = visible(e, l, s.spread[l], A);
      std::optional<Texture> spill;
      if (s.halation[l] >= 0.005f) spill = halation(halo, l, kh, near, wide, s.halation[l]);
      Texture out = plane(fw_, fh_);
      // A skipped spread or spill still needs something in its binding, so a placeholder goes
      // there and a 0 in the parameter block marks it as absent.
      const auto& ph = c_.placeholders();
      go("film_join",
         {read(e), read(spread ? spread->first : ph.second),
          read(spread ? cache_[spread->second].second : ph.second),
          read(spill ? *spill : ph.second), read(halo), write(out),
          blk(FilmJoinPrm{float(l), spread ? 1.0f : 0.0f, s.halation[l], spill ? 1.0f : 0.0f})},
         fw_, fh_);
      if (spread) give(std::move(spread->first));
      if (spill) give(std::move(*spill));
      joined.push_back(std::move(out));
    }
    give(std::move(halo));
    Texture D = rgba();
    const Texture& e0 = joined[0];
    // A film with fewer than three layers repeats its first plane in the unused slots.
    const Texture& e1 = joined.size() > 1 ? joined[1] : joined[0];
    const Texture& e2 = joined.size() > 2 ? joined[2] : joined[0];
    go("film_dens", {read(e0), read(e1), read(e2), read(e), write(D), flm}, fw_, fh_);
    for (auto& j : joined) give(std::move(j));
    give(std::move(e));
    for (std::size_t l = 0; l < 3; ++l) {
      if (!(s.adjacency[l] > 0.0f && s.adjacency_reach[l] >= 0.5f)) continue;
      // Each round blurs the densities as the round before left them. The coverage is unchanged,
      // so a reach equal to an earlier sigma reuses its cached blur.
      auto around = visible(D, l, s.adjacency_reach[l], A);
      if (!around) continue;
      Texture next = rgba();
      go("film_adj",
         {read(D), read(around->first), read(cache_[around->second].second), write(next),
          blk(FilmAdjPrm{float(l), s.adjacency[l]})},
         fw_, fh_);
      give(std::move(D)), give(std::move(around->first));
      D = std::move(next);
    }
    // Every cached plane goes back to the pool here, after its last reader, and the list is
    // cleared of the moved-from textures.
    for (auto& [bits, t] : cache_) give(std::move(t));
    cache_.clear();
    give(std::move(A));
    const auto& ph = c_.placeholders();
    FilmFinishPrm fp;
    fp.blend = layer.blend;
    fp.opacity = layer.opacity;
    fp.flags = layer.flags;
    const auto spaces = space_params(run_.snapshot->space, run_.snapshot->mode);
    fp.is_srgb = spaces.is_srgb;
    fp.document = spaces.document;
    fp.srgb = spaces.srgb;
    fp.origin_x = float(run_.origin_x);
    fp.origin_y = float(run_.origin_y);
    Texture out = rgba();
    go("film_finish",
       {read(*layer.dst), read(layer.mask ? *layer.mask : ph.second),
        read(layer.base_alpha ? *layer.base_alpha : ph.first),
        read(layer.base_mask ? *layer.base_mask : ph.second), read(D), read(toned), write(out),
        buffer(params_buffer(c_, fp)), flm, buffer(layer.win)},
       fw_, fh_);
    give(std::move(D)), give(std::move(toned));
    return out;
  }

 private:
  void go(std::string_view kernel, const std::vector<Binding>& b, std::uint64_t w,
          std::uint64_t h) {
    // Converts pixels to groups of 16 x 16, rounding up so that the edge is covered: 1920 x 1080
    // takes 120 x 68 groups.
    gpu::run(*run_.batch, kernel, b, std::uint32_t((w + 15) / 16), std::uint32_t((h + 15) / 16));
  }
  template <class T>
  Binding blk(const T& block) {
    return buffer(params_buffer(c_, block));
  }
  Texture plane(std::uint64_t w, std::uint64_t h) { return run_.textures->plane(w, h); }
  Texture rgba() { return run_.textures->frame_texture(Format::Rgba32Float); }
  void give(Texture t) { run_.textures->give_back(std::move(t)); }

  // One channel of a frame image, times its alpha when asked.
  Texture pick(const Texture& src, std::size_t channel, bool times_alpha) {
    Texture out = plane(src.width, src.height);
    go("film_pick",
       {read(src), write(out), blk(FilmPickPrm{float(channel), times_alpha ? 1.0f : 0.0f})},
       src.width, src.height);
    return out;
  }

  // A plane reduced by k (a copy at k = 1).
  Texture down(const Texture& src, std::uint64_t k) {
    Texture out = plane(div_up(src.width, k), div_up(src.height, k));
    go("film_down", {read(src), write(out), blk(FilmKPrm{float(k)})}, out.width, out.height);
    return out;
  }

  Texture apply(Texture p, const BlurKernel& k) {
    const std::uint64_t w = p.width, h = p.height;
    if (k.kind == BlurKernel::Kind::None) return p;
    if (k.kind == BlurKernel::Kind::Weights) {
      const auto weights = buffer(params_buffer(c_, std::span<const float>(k.weights)));
      Texture tmp = plane(w, h);
      // The vertical step writes back into the source plane, already consumed by the horizontal
      // one, so a single scratch plane is enough.
      go("film_conv_h", {read(p), write(tmp), blk(FilmRadiusPrm{float(k.radius)}), weights}, w, h);
      go("film_conv_v", {read(tmp), write(p), blk(FilmRadiusPrm{float(k.radius)}), weights}, w, h);
      give(std::move(tmp));
      return p;
    }
    // The box is separable, so three horizontal passes followed by three vertical ones do the work
    // of three square boxes at a cost that does not multiply the two directions.
    for (const char* kernel :
         {"film_box_h", "film_box_h", "film_box_h", "film_box_v", "film_box_v", "film_box_v"}) {
      Texture next = plane(w, h);
      go(kernel, {read(p), write(next), blk(FilmRadiusPrm{float(k.radius)})}, w, h);
      give(std::move(p));
      p = std::move(next);
    }
    return p;
  }

  // The plane blurred; wide blurs run reduced and come back bilinearly. The reduction is decided
  // on the document's size (dw x dh), so that every part of a document reduces alike.
  Texture blur(Texture p, float sigma, std::uint64_t dw, std::uint64_t dh) {
    if (dw == 0 || dh == 0 || !(sigma >= 0.35f)) return p;
    const std::uint64_t k = reduce_factor(sigma);
    const int shift = std::countr_zero(k);
    // The reduced document must keep at least 4 pixels a side. At sigma 48 the factor is 32, and a
    // document 100 wide would shrink to 3, so it is blurred at full size.
    if (k > 1 && (dw >> shift) >= 4 && (dh >> shift) >= 4) {
      const std::uint64_t w = p.width, h = p.height;
      Texture small = down(p, k);
      give(std::move(p));
      const float kf = float(k);
      // Averaging blocks of k pixels already adds a variance of about k^2 / 12, so only the
      // remainder is blurred, in reduced pixels. Sigma 12 with factor 8 leaves 11.78, or 1.47
      // after the division, which takes the short weighted kernel.
      small = apply(std::move(small),
                    blur_kernel(std::sqrt(std::max(sigma * sigma - kf * kf / 12.0f, 0.0f)) / kf));
      Texture out = plane(w, h);
      go("film_up", {read(small), write(out), blk(FilmUpPrm{kf, 1.0f})}, w, h);
      give(std::move(small));
      return out;
    }
    return apply(std::move(p), blur_kernel(sigma));
  }

  // The coverage-weighted blur of one channel and the index of the matching blurred coverage.
  std::optional<std::pair<Texture, std::size_t>> visible(const Texture& src, std::size_t l,
                                                         float sigma, const Texture& A) {
    if (W_ == 0 || H_ == 0 || !(sigma >= 0.35f)) return std::nullopt;
    Texture S = blur(pick(src, l, true), sigma, W_, H_);
    // Sigmas match by exact bits. The coverage plane is not part of the key, which holds because
    // composite passes the same one throughout and clears the cache at its end.
    const auto bits = std::bit_cast<std::uint32_t>(sigma);
    for (std::size_t i = 0; i < cache_.size(); ++i)
      if (cache_[i].first == bits) return std::pair{std::move(S), i};
    // blur consumes its input, so it gets a copy at factor 1 and the coverage stays usable.
    // Callers receive an index, because a reference into the vector could dangle once it grows.
    cache_.emplace_back(bits, blur(down(A, 1), sigma, W_, H_));
    return std::pair{std::move(S), cache_.size() - 1};
  }

  // What layer l's halation spreads: its bright exposure reduced, a near ring and a wide skirt.
  Texture halation(const Texture& halo, std::size_t l, std::uint64_t kh, float near, float wide,
                   float strength) {
    Texture picked = pick(halo, l, false);
    Texture reduced = down(picked, kh);
    give(std::move(picked));
    // The near blur consumes the reduced plane, so the wide one needs a copy made beforehand.
    Texture second = down(reduced, 1);
    Texture n = apply(std::move(reduced), blur_kernel(near));
    // The document size is passed in reduced pixels too, to match the plane; blur may then reduce
    // a second time for a wide skirt.
    Texture w = blur(std::move(second), wide, div_up(W_, kh), div_up(H_, kh));
    Texture spread = plane(n.width, n.height);
    go("film_mix", {read(n), read(w), write(spread), blk(FilmKPrm{strength})}, spread.width,
       spread.height);
    give(std::move(n)), give(std::move(w));
    // At factor 1 the plane already has the frame's size and needs no enlarging.
    if (kh == 1) return spread;
    Texture up = plane(fw_, fh_);
    go("film_up", {read(spread), write(up), blk(FilmUpPrm{float(kh), 1.0f})}, fw_, fh_);
    give(std::move(spread));
    return up;
  }

  CompositeRun& run_;
  GpuContext& c_;
  const adjust::GpuAdjust& form_;
  const adjust::FilmSpatial& spatial_;
  // The document's size decides how blurs are reduced; the frame's size sets the textures and
  // dispatches.
  std::uint64_t W_, H_, fw_, fh_;
  std::vector<std::pair<std::uint32_t, Texture>> cache_;  // blurred coverage by sigma's bits
};

}  // namespace

Texture film_pass(CompositeRun& run, const adjust::GpuAdjust& form, Texture toned,
                  const FilmLayer& layer) {
  return Pass(run, form).composite(std::move(toned), layer);
}

}  // namespace gpu::composite
