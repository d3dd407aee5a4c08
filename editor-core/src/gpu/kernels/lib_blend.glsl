// lib_blend: blend modes of the layer passes, straight alpha. The CPU twin is the blend module (blend.cpp):
// keep the two in step, tie-breaks included.

float blend_burn(float b, float s) {
  if (b >= 1.0) return 1.0;
  if (s <= 0.0) return 0.0;
  return 1.0 - min((1.0 - b) / s, 1.0);
}

float blend_dodge(float b, float s) {
  if (b <= 0.0) return 0.0;
  if (s >= 1.0) return 1.0;
  return min(b / (1.0 - s), 1.0);
}

float blend_hard_light(float b, float s) {
  if (s <= 0.5) return 2.0 * b * s;
  float t = 2.0 * s - 1.0;
  return b + t - b * t;
}

// The per-channel formula; s for the modes that are not per channel.
float blend_separable(int m, float b, float s) {
  switch (m) {
    case 1: return min(b, s);
    case 2: return b * s;
    case 3: return blend_burn(b, s);
    case 4: return max(b + s - 1.0, 0.0);
    case 6: return max(b, s);
    case 7: return b + s - b * s;
    case 8: return blend_dodge(b, s);
    case 9: return min(b + s, 1.0);
    case 11: return blend_hard_light(s, b);
    case 12:
      if (s <= 0.5) return 2.0 * b * s + b * b * (1.0 - 2.0 * s);
      return 2.0 * b * (1.0 - s) + sqrt(b) * (2.0 * s - 1.0);
    case 13: return blend_hard_light(b, s);
    case 14: return s <= 0.5 ? blend_burn(b, 2.0 * s) : blend_dodge(b, 2.0 * s - 1.0);
    case 15: return clamp(b + 2.0 * s - 1.0, 0.0, 1.0);
    case 16: return s <= 0.5 ? min(b, 2.0 * s) : max(b, 2.0 * s - 1.0);
    case 17: return b + s >= 1.0 ? 1.0 : 0.0;
    case 18: return abs(b - s);
    case 19: return b + s - 2.0 * b * s;
    case 20: return max(b - s, 0.0);
    case 21:
      if (s <= 0.0) return b <= 0.0 ? 0.0 : 1.0;
      return min(b / s, 1.0);
  }
  return s;
}

float blend_lum(vec3 c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }

vec3 blend_clip_color(vec3 c) {
  float l = blend_lum(c);
  float n = min(min(c.r, c.g), c.b);
  float x = max(max(c.r, c.g), c.b);
  if (n < 0.0 && l - n > 0.000001) c = l + (c - l) * l / (l - n);
  if (x > 1.0 && x - l > 0.000001) c = l + (c - l) * (1.0 - l) / (x - l);
  return clamp(c, 0.0, 1.0);
}

vec3 blend_set_lum(vec3 c, float l) { return blend_clip_color(c + (l - blend_lum(c))); }

float blend_sat(vec3 c) { return max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b); }

vec3 blend_set_sat(vec3 c, float s) {
  float x = max(max(c.r, c.g), c.b);
  float n = min(min(c.r, c.g), c.b);
  if (!(x > n)) return vec3(0.0);
  vec3 o;
  for (int i = 0; i < 3; ++i) {
    if (c[i] == x) o[i] = s;
    else if (c[i] == n) o[i] = 0.0;
    else o[i] = (c[i] - n) * s / (x - n);
  }
  return o;
}

vec3 blend_mixed(int m, vec3 cb, vec3 cs) {
  switch (m) {
    case 5: return blend_lum(cs) < blend_lum(cb) ? cs : cb;
    case 10: return blend_lum(cs) > blend_lum(cb) ? cs : cb;
    case 22: return blend_set_lum(blend_set_sat(cs, blend_sat(cb)), blend_lum(cb));
    case 23: return blend_set_lum(blend_set_sat(cb, blend_sat(cs)), blend_lum(cb));
    case 24: return blend_set_lum(cs, blend_lum(cb));
    case 25: return blend_set_lum(cb, blend_lum(cs));
  }
  if (m <= 0 || m > 25) return cs;
  return vec3(blend_separable(m, cb.r, cs.r), blend_separable(m, cb.g, cs.g), blend_separable(m, cb.b, cs.b));
}

// Source-over of s onto bd by mode m with the source's alpha scaled by t; unknown modes as 0.
vec4 blend_composite(vec4 bd, vec4 s, int m, float t) {
  if (m < 0 || m > 25) m = 0;
  float as = s.a * t;
  if (as <= 0.0) return bd;
  float ab = bd.a;
  if (ab <= 0.0) return vec4(s.rgb, as);
  if (as >= 1.0 && m == 0) return vec4(s.rgb, 1.0);
  vec3 mixed = blend_mixed(m, bd.rgb, s.rgb);
  float ao = as + ab * (1.0 - as);
  vec3 cs = (1.0 - ab) * s.rgb + ab * mixed;
  return vec4(clamp((as * cs + ab * bd.rgb * (1.0 - as)) / ao, 0.0, 1.0), ao);
}

// The premultiplied mix from a towards b by t (a group passing through).
vec4 blend_mix_premultiplied(vec4 a, vec4 b, float t) {
  float alpha = a.a + (b.a - a.a) * t;
  if (alpha <= 0.0) return vec4(0.0);
  vec3 c = clamp((a.rgb * a.a * (1.0 - t) + b.rgb * b.a * t) / alpha, 0.0, 1.0);
  return vec4(c, min(alpha, 1.0));
}
