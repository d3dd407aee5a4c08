// The lens stage: distortion, lateral chromatic aberration and vignetting of the lens profile,
// the manual distortion and colour scales and the measured aberration fit, in one Catmull-Rom
// resampling pass. Per-radius corrections come from four tables baked on the CPU (tab); the
// parameters are the LensPrm block.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { LensPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Tab { float tab[]; };
// A pipeline made for one way of finding the sources (LENS_FORM_* as lens_form gives it for the
// block) has it fixed here; -1 finds it from prm. A CPU device runs every branch for every
// texel, so the per-channel profile lookups must not be in the pipeline of a develop that
// looks the profile up once.
layout(constant_id = 0) const int FIXED_FORM = -1;
//@code
// Table `which` at v over vmax, linearly between entries; NaN reads entry 0.
float table_at(int which, float v, float vmax) {
  int n = int(prm.n);
  Lerp l = lerp_at(v / vmax * float(n - 1), n);
  float a = tab[which * n + l.i];
  float b = tab[which * n + l.i + 1];
  return a + (b - a) * l.t;
}

struct Source {
  vec2 r, g, b;
  float gain;
};

Source source_of(vec2 p) {
  float r = length(p) * prm.px_to_r;
  float kd = table_at(0, r, prm.r_max);
  vec2 g = p * kd;
  float rg = r * kd;
  float kr = table_at(1, rg, prm.rg_max);
  float kb = table_at(2, rg, prm.rg_max);
  return Source(g * kr, g, g * kb, table_at(3, rg, prm.rg_max));
}

vec4 cr_weights(float t) {
  float t2 = t * t;
  float t3 = t2 * t;
  return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t,
              0.5 * t3 - 0.5 * t2);
}

vec3 sample_cr(vec2 q) {
  float w = prm.width;
  float h = prm.height;
  float px = isnan(q.x) ? 0.0 : clamp(q.x, 0.0, w - 1.0);
  float py = isnan(q.y) ? 0.0 : clamp(q.y, 0.0, h - 1.0);
  float fx = floor(px);
  float fy = floor(py);
  vec4 wx = cr_weights(px - fx);
  vec4 wy = cr_weights(py - fy);
  int bx = int(fx);
  int by = int(fy);
  int wi = int(w);
  int hi = int(h);
  vec3 acc = vec3(0.0);
  for (int j = 0; j < 4; ++j) {
    int yy = clamp(by - 1 + j, 0, hi - 1);
    vec3 row = vec3(0.0);
    for (int i = 0; i < 4; ++i) row += wx[i] * ld3(src, clamp(bx - 1 + i, 0, wi - 1), yy);
    acc += wy[j] * row;
  }
  return max(acc, vec3(0.0));
}

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  // The output's row y is the source's row y + row0.
  ivec2 sq = q + ivec2(0, int(prm.row0));
  if (sq.x >= int(prm.width) || sq.y >= int(prm.height)) return;
  if (any(greaterThanEqual(q, imageSize(dst)))) return;
  vec2 c = vec2(prm.cx, prm.cy);
  float norm = prm.norm;
  vec2 d = vec2(float(sq.x) + 0.5, float(sq.y) + 0.5) - c;
  float r2 = dot(d, d) / (norm * norm);
  float s = (1.0 + prm.k * r2) * prm.fit;
  float rho = min(r2, 1.5);
  vec3 A = vec3(prm.red_c0 + prm.red_c1 * rho + prm.red_c2 * rho * rho, 1.0,
                prm.blue_c0 + prm.blue_c1 * rho + prm.blue_c2 * rho * rho);
  vec3 M = vec3(prm.red_manual, 1.0, prm.blue_manual);
  bool profile = prm.profile > 0.5;
  float fill = prm.fill;
  int form = FIXED_FORM >= 0 ? FIXED_FORM
             : !profile      ? LENS_FORM_PLAIN
             : M.x == 1.0 && M.z == 1.0 ? LENS_FORM_SHARED
                                        : LENS_FORM_CHANNELS;

  vec2 at[3];
  vec3 gain = vec3(1.0);
  if (form == LENS_FORM_SHARED) {
    Source p = source_of(d * s / fill);
    at[0] = c + p.r * A.x - 0.5;
    at[1] = c + p.g * A.y - 0.5;
    at[2] = c + p.b * A.z - 0.5;
    gain = vec3(p.gain);
  } else {
    for (int ch = 0; ch < 3; ++ch) {
      vec2 m = d * s * A[ch] * M[ch];
      if (form == LENS_FORM_CHANNELS) {
        Source p = source_of(m / fill);
        vec2 own = ch == 0 ? p.r : (ch == 1 ? p.g : p.b);
        at[ch] = c + own - 0.5;
        gain[ch] = p.gain;
      } else {
        at[ch] = c + m - 0.5;
      }
    }
  }
  vec3 last = sample_cr(at[0]);
  vec3 outc;
  outc.r = last.r * gain.r;
  if (at[1] != at[0]) last = sample_cr(at[1]);
  outc.g = last.g * gain.g;
  if (at[2] != at[1]) last = sample_cr(at[2]);
  outc.b = last.b * gain.b;
  imageStore(dst, q, vec4(outc, 1.0));
}
