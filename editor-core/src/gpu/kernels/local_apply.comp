// Applies highlights and shadows at full develop resolution by scaling each pixel's channels with a
// single gain 2^s. A pixel whose light matches the tone map's light at that spot gets the map's
// shift, so detail travels with its surroundings; a pixel that differs (detail finer than the map
// resolves) leans towards the shift for its own level. Lifting never takes the largest channel
// beyond clipping. Finally, map or no map, colours close to white are faded towards a grey of equal
// brightness.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D map;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { LocalApplyPrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Shift { float tab[]; };
layout(set = 0, binding = 5) uniform texture2D local_;
layout(set = 0, binding = 6) uniform texture2D area;
// A pipeline made for one set of switches (LOCAL_* bits, as local_switches gives them for the
// block) has them fixed here; -1 reads them from prm. A CPU device runs every branch for every
// texel: without a map, a develop must not pay for the map's lookups just to fade near white.
layout(constant_id = 0) const int FIXED_SWITCHES = -1;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

bool switched(int bit, bool in_block) { return FIXED_SWITCHES >= 0 ? (FIXED_SWITCHES & bit) != 0 : in_block; }

// The map's four channels at the pixel's place in the whole frame, bilinear between texels.
vec4 map_at(ivec2 q) {
  ivec2 ms = textureSize(map, 0);
  vec2 size = vec2(ms);
  vec2 p = vec2((float(q.x) + prm.x0 + 0.5) * size.x / prm.frame_w - 0.5,
                (float(q.y) + prm.y0 + 0.5) * size.y / prm.frame_h - 0.5);
  vec2 f = clamp(p, vec2(0.0), size - 1.0);
  ivec2 i0 = ivec2(floor(f));
  ivec2 i1 = min(i0 + 1, ms - 1);
  vec2 t = f - vec2(i0);
  vec4 a = texelFetch(map, i0, 0);
  vec4 b = texelFetch(map, ivec2(i1.x, i0.y), 0);
  vec4 c = texelFetch(map, ivec2(i0.x, i1.y), 0);
  vec4 d = texelFetch(map, i1, 0);
  vec4 top = a + (b - a) * t.x;
  vec4 bottom = c + (d - c) * t.x;
  return top + (bottom - top) * t.y;
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, textureSize(src, 0)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  if (switched(LOCAL_MAP, prm.map_given > 0.5)) {
    TabGrid hg = TabGrid(prm.h_at, prm.h_under, prm.h_over, prm.h_below, prm.h_count);
    TabGrid sg = TabGrid(prm.s_at, prm.s_under, prm.s_over, prm.s_below, prm.s_count);
    TabLayout l = TabLayout(prm.lo, prm.step, int(prm.n), int(prm.h_count), int(prm.s_count));
    vec4 at = map_at(g);
    float v = log2(max(norm_of(c), prm.level_floor));
    float e = switched(LOCAL_EXPOSURE, prm.exposure_given > 0.5) ? texelFetch(local_, g, 0).x : 0.0;
    float ah = hg.at;
    float as_ = sg.at;
    if (switched(LOCAL_AMOUNTS, prm.amounts_used > 0.5)) {
      vec2 m = texelFetch(area, g, 0).xy;
      ah += m.x;
      as_ += m.y;
    }
    GridAt gh = grid_at(hg, ah);
    GridAt gs = grid_at(sg, as_);
    float own_h = shift_of(l, v - e, gh, 0);
    float own_s = shift_of(l, v, gs, l.ch);
    float u = abs(v - at.x);
    float wh = abs(own_h) + abs(shift_of(l, at.x - e, gh, 0));
    float ws = abs(own_s) + abs(shift_of(l, at.x, gs, l.ch));
    float share = (wh * own(u, at.z, k_of(l, gh, 0)) + ws * own(u, at.w, k_of(l, gs, l.ch))) /
                  max(wh + ws, 1e-6);
    vec2 low = range_of(l, gh.i0, gs.i0) + (range_of(l, gh.i1, gs.i0) - range_of(l, gh.i0, gs.i0)) * gh.t;
    vec2 high = range_of(l, gh.i0, gs.i1) + (range_of(l, gh.i1, gs.i1) - range_of(l, gh.i0, gs.i1)) * gh.t;
    vec2 r = low + (high - low) * gs.t;
    float s = clamp(at.y + (own_h + own_s - at.y) * share, r.x, r.y);
    if (isnan(s)) s = 0.0;
    if (s != 0.0) {
      float gain = exp2(s);
      float m = max3(c);
      if (s > 0.0 && m > 0.0) gain = min(gain, max(0.98 / m, 1.0));
      c *= gain;
    }
  }
  float y = dot(LUMA, c);
  float h = prm.headroom;
  if (y > NEAR_CLIP_FROM * h) {
    float k = 1.0 - sstep(NEAR_CLIP_FROM * h, NEAR_CLIP_TO * h, y);
    c = y + (c - y) * k;
  }
  imageStore(dst, g, vec4(c, 1.0));
}
