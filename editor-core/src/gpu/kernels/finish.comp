// The develop's last step: whites and blacks on the values as shown, the look's colour
// rendering, the palette (saturation, vibrance, hue bands) and the way to white, or the
// print's toning for a monochrome develop; then the working space, the gamut fit and the
// space's transfer curve (lib_prm).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { FinishPrm prm; };
layout(set = 0, binding = 3) uniform texture2D local_;
// A pipeline made for one set of switches (FINISH_* bits, as finish_switches gives them for the
// block) has them fixed here; -1 reads them from prm. A CPU device runs every branch for every
// texel, so the steps a develop leaves off must not be in its pipeline at all.
layout(constant_id = 0) const int FIXED_SWITCHES = -1;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

const float PI = 3.14159265358979;

bool switched(int bit, bool in_block) { return FIXED_SWITCHES >= 0 ? (FIXED_SWITCHES & bit) != 0 : in_block; }

vec3 ends_of(float whites, float blacks) {
  float w = clamp(whites, -100.0, 100.0) / 100.0;
  float b = clamp(blacks, -100.0, 100.0) / 100.0;
  float stops = w >= 0.0 ? WHITE_STRETCH * powp(w, WHITE_CURVE) : -WHITE_PULL * powp(-w, WHITE_CURVE);
  float k = powp(abs(b), BLACK_CURVE);
  return vec3(exp2(stops), b < 0.0 ? BLACK_POINT * k : 0.0, b > 0.0 ? BLACK_LIFT * k : 0.0);
}

float ends_curve(float e, vec3 ends) {
  float gain = ends.x;
  float v;
  if (gain >= 1.0) v = e * (1.0 + (gain - 1.0) * sstep(0.0, WHITE_REACH, e));
  else v = e * (1.0 - (1.0 - gain) * sstep(WHITE_PULL_FROM, 1.0, e));
  if (ends.y > 0.0) v = max(v - ends.y, 0.0) / (1.0 - ends.y);
  v = v + ends.z * (1.0 - sstep(0.0, BLACK_REACH, v));
  return clamp(v, 0.0, 1.0);
}

// The curve on the extremes, the channels between placed proportionally, so hue is kept.
vec3 ends_tone(vec3 t, vec3 ends) {
  vec3 e = vec3(to_perceptual(t.x), to_perceptual(t.y), to_perceptual(t.z));
  float hi = max3(e);
  float lo = min3(e);
  float h2 = ends_curve(hi, ends);
  float l2 = ends_curve(lo, ends);
  if (hi > lo) return l2 + (h2 - l2) * (e - lo) / (hi - lo);
  return vec3(h2);
}

vec3 ok(vec3 c) { return oklab(prm.to_lms, c); }
vec3 ok_rgb(vec3 lab) { return oklab_rgb(prm.from_lms, lab); }
float rem360(float h) { return h - 360.0 * floor(h / 360.0); }
float hue_deg(vec3 lab) { return degrees(atan(lab.z, lab.y)); }

vec3 render(vec3 t) {
  if (!switched(FINISH_RENDER, prm.render_on > 0.5)) return t;
  vec3 lab = ok(max(t, vec3(0.0)));
  float c = length(lab.yz);
  if (!(c > 1e-7)) return t;
  float fl = clamp(lab.x, 0.0, 1.0) * 10.0;
  int i = min(int(floor(fl)), 9);
  float gl = prm.gains[i] + (prm.gains[i + 1] - prm.gains[i]) * (fl - float(i));
  float w = sstep(0.0, 0.04, c);
  float hd = rem360(hue_deg(lab));
  float fh = hd / 10.0;
  int j = int(floor(fh)) % 36;
  int j1 = (j + 1) % 36;
  float u = fh - floor(fh);
  vec3 e0 = vec3(prm.hues[3 * j], prm.hues[3 * j + 1], prm.hues[3 * j + 2]);
  vec3 e1 = vec3(prm.hues[3 * j1], prm.hues[3 * j1 + 1], prm.hues[3 * j1 + 2]);
  vec3 e = mix(e0, e1, u);
  float h = radians(hd + e.x * w);
  float c2 = c * gl * (1.0 + (e.y - 1.0) * w);
  if (c2 > prm.knee_start) {
    float x = c2 - prm.knee_start;
    c2 = prm.knee_start + x / (1.0 + x / (prm.knee_limit - prm.knee_start));
  }
  float l2 = max(lab.x * (1.0 + (e.z - 1.0) * w) - prm.density * c2 * c2, 0.0);
  return ok_rgb(vec3(l2, c2 * cos(h), c2 * sin(h)));
}

vec3 palette(vec3 t, float more) {
  if (!switched(FINISH_PALETTE, prm.palette_on > 0.5) && more == 1.0) return t;
  vec3 lab = ok(max(t, vec3(0.0)));
  float l = lab.x;
  float c = length(lab.yz);
  if (c < 1e-6) return t;
  float h = hue_deg(lab);
  float k = prm.chroma * more;
  float hd = rem360(h);
  if (switched(FINISH_NATURE, prm.nature != 0.0)) {
    float lush = sstep(105.0, 140.0, hd) * (1.0 - sstep(265.0, 300.0, hd));
    k *= 1.0 + prm.nature * lush;
  }
  if (switched(FINISH_VIBRANCE, prm.vibrance != 0.0)) {
    float skin = sstep(20.0, 40.0, hd) * (1.0 - sstep(70.0, 90.0, hd));
    k *= 1.0 + prm.vibrance * (1.0 - sstep(0.0, 0.2, c)) * (1.0 - 0.5 * skin);
  }
  if (switched(FINISH_BANDED, prm.banded > 0.5)) {
    float hh = rem360(h);
    if (hh < BAND_HUES[0]) hh += 360.0;
    int i0 = 0;
    float w = 1.0;
    for (int i = 0; i < 8; ++i) {
      float a = BAND_HUES[i];
      float b = i < 7 ? BAND_HUES[i + 1] : BAND_HUES[0] + 360.0;
      if (hh >= a && hh <= b) {
        float tt = (hh - a) / (b - a);
        i0 = i;
        w = 0.5 * (1.0 + cos(PI * tt));
        break;
      }
    }
    int i1 = (i0 + 1) % 8;
    vec3 b0 = vec3(prm.bands[3 * i0], prm.bands[3 * i0 + 1] - 1.0, prm.bands[3 * i0 + 2] - 1.0);
    vec3 b1 = vec3(prm.bands[3 * i1], prm.bands[3 * i1 + 1] - 1.0, prm.bands[3 * i1 + 2] - 1.0);
    vec3 s = b0 * w + b1 * (1.0 - w);
    h += s.x;
    k *= 1.0 + s.y;
    l *= 1.0 + s.z * sstep(0.0, 0.08, c);
  }
  float hr = radians(h);
  float ck = c * max(k, 0.0);
  return ok_rgb(vec3(max(l, 0.0), ck * cos(hr), ck * sin(hr)));
}

// Bright colours move towards a grey as bright, never past 1.
vec3 to_white(vec3 t) {
  float y = dot(LUMA, t);
  if (y >= 1.0) return vec3(1.0);
  float fade = sstep(WHITE_FROM, 1.0, y);
  float k = 1.0 - fade * fade;
  float m = max3(t);
  if (y + (m - y) * k > 1.0) k = (1.0 - y) / (m - y);
  return y + (t - y) * k;
}

vec3 toned(vec3 t) {
  vec3 lab = ok(max(t, vec3(0.0)));
  float f = clamp(lab.x, 0.0, 1.0) * 64.0;
  int i = min(int(floor(f)), 63);
  float w = f - float(i);
  vec3 e0 = vec3(prm.toning[3 * i], prm.toning[3 * i + 1], prm.toning[3 * i + 2]);
  vec3 e1 = vec3(prm.toning[3 * i + 3], prm.toning[3 * i + 4], prm.toning[3 * i + 5]);
  vec3 add = mix(e0, e1, w);  // (a, b, L)
  return ok_rgb(vec3(max(lab.x + add.z, 0.0), lab.y + add.x, lab.z + add.y));
}

float encode(float v) {
  float a = abs(v);
  float e = switched(FINISH_POWER, prm.transfer > 0.5) ? powp(a, 1.0 / prm.gamma) : srgb_encode(a);
  return v < 0.0 ? -e : e;
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  ivec2 q = g + ivec2(int(prm.offset_x), int(prm.offset_y));
  if (any(greaterThanEqual(q, textureSize(src, 0)))) return;
  vec3 t = texelFetch(src, q, 0).rgb;
  vec3 ends = vec3(prm.gain, prm.black, prm.lift);
  bool ends_on = switched(FINISH_ENDS, prm.ends_on > 0.5);
  float more = 1.0;
  if (switched(FINISH_MASKS, prm.masks > 0.5)) {
    vec4 l = texelFetch(local_, min(q, textureSize(local_, 0) - 1), 0);
    if (l.x != 0.0 || l.y != 0.0) {
      ends = ends_of(prm.whites + l.x, prm.blacks + l.y);
      ends_on = true;
    }
    more = max(1.0 + l.z / 100.0, 0.0);
  }
  if (ends_on) {
    vec3 e = ends_tone(t, ends);
    t = vec3(from_perceptual(e.x), from_perceptual(e.y), from_perceptual(e.z));
  }
  if (!switched(FINISH_MONO, prm.mono > 0.5)) t = to_white(palette(render(t), more));
  else if (switched(FINISH_TONING, prm.toning_on > 0.5)) t = toned(t);
  vec3 rgb = gamut_fit(prm.gamut, mat9(prm.space, t));
  imageStore(dst, g, vec4(encode(rgb.r), encode(rgb.g), encode(rgb.b), 1.0));
}
