// An adjustment layer over the backdrop: the backdrop's colour through the prepared adjustment
// (scan conversion, tone tables and tone values, the grade's lattice, then the curves in the
// document's mode), blended by the layer's mode and mixed in by opacity times coverage; the
// backdrop's alpha is kept.
// prm: AdjustPrm, followed by the qualifier (MattePrm) when the grade selection is shown.
layout(set = 0, binding = 0) uniform texture2D dst;
layout(set = 0, binding = 1) uniform texture2D mask;
layout(set = 0, binding = 2) uniform texture2D balpha;
layout(set = 0, binding = 3) uniform texture2D bmask;
layout(set = 0, binding = 4, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 5, std430) readonly buffer Prm {
  AdjustPrm prm;
  MattePrm matte;  // only with ON_MATTE
};
layout(set = 0, binding = 6, std430) readonly buffer Tab { float tab[]; };
layout(set = 0, binding = 7, std430) readonly buffer Grade { float grade[]; };
layout(set = 0, binding = 8, std430) readonly buffer Scn { float scn[]; };
layout(set = 0, binding = 9, std430) readonly buffer Win { WinPrm win; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// A table of n + 1 entries at `base` over 0..1.
float lut(int base, int n, float v) {
  float x = clamp(v, 0.0, 1.0) * float(n);
  int i = min(int(x), n - 1);
  float a = tab[base + i];
  return a + (tab[base + i + 1] - a) * (x - float(i));
}

// Curve i of the five, or the value itself when the curve is absent.
float curve(uint on, int i, float v) {
  if ((on & (ON_CURVE0 << i)) == 0u) return v;
  int n = prm.curve_n;
  return lut(3 * (prm.tone_n + 1) + i * (n + 1), n, v);
}

vec3 curves(uint on, int mode, vec3 c) {
  if (mode == 1) return vec3(curve(on, 0, c.r), curve(on, 0, c.g), curve(on, 0, c.b));
  if (mode == 2) return vec3(curve(on, 1, c.r), curve(on, 2, c.g), curve(on, 3, c.b));
  if (mode == 3) {
    // Ink curves work on 1 - v; a channel without curves keeps its value exactly.
    vec3 o = c;
    for (int i = 0; i < 3; ++i)
      if ((on & (ON_CURVE0 | (ON_CURVE0 << (i + 1)))) != 0u) o[i] = 1.0 - curve(on, i + 1, curve(on, 0, 1.0 - c[i]));
    return o;
  }
  return vec3(curve(on, 1, curve(on, 0, c.r)), curve(on, 2, curve(on, 0, c.g)), curve(on, 3, curve(on, 0, c.b)));
}

// The tone values from the scaled controls, each skipped when neutral; ends with the clamp.
vec3 tones(uint on, vec3 c) {
  if ((on & ON_TONE) != 0u) {
    int n = prm.tone_n;
    c = vec3(lut(0, n, c.r), lut(n + 1, n, c.g), lut(2 * (n + 1), n, c.b));
  }
  float slope = prm.contrast, highlights = prm.highlights, shadows = prm.shadows, whites = prm.whites,
        blacks = prm.blacks;
  float vibrance = prm.vibrance, saturation = prm.saturation;
  if (slope != 1.0) c = (c - 0.5) * slope + 0.5;
  if (highlights != 0.0 || shadows != 0.0) {
    float l = clamp(blend_lum(c), 0.0, 1.0);
    float ws = 1.0 - sstep(0.0, 0.55, l);
    float wh = sstep(0.45, 1.0, l);
    float goal = clamp(l + 0.35 * (shadows * ws + highlights * wh), 0.0, 1.0);
    float k = l > 0.0 ? min(goal / l, 8.0) : 8.0;
    c = c * k + (goal - l * k);
  }
  if (whites != 0.0) {
    float k = whites > 0.0 ? whites * 0.45 : whites * 0.3;
    for (int i = 0; i < 3; ++i) c[i] *= 1.0 + k * sstep(0.15, 1.0, c[i]);
  }
  if (blacks != 0.0)
    for (int i = 0; i < 3; ++i) c[i] += 0.12 * blacks * (1.0 - sstep(0.0, 0.7, c[i]));
  if (vibrance != 0.0) {
    float l = blend_lum(c);
    float s = clamp(max3(c) - min3(c), 0.0, 1.0);
    c = l + (c - l) * (1.0 + vibrance * (1.0 - s));
  }
  if (saturation != 0.0) {
    float l = blend_lum(c);
    c = l + (c - l) * (1.0 + saturation);
  }
  return clamp(c, 0.0, 1.0);
}

vec3 lattice_at(int n, ivec3 i) {
  int k = 3 * (i.r + n * (i.g + n * i.b));
  return vec3(grade[k], grade[k + 1], grade[k + 2]);
}

// The grade: its lattice by tetrahedral interpolation, then mixed in (the mix below 1 starts
// from the unclamped colour and clamps its result).
vec3 graded(vec3 c) {
  int n = prm.grade_size;
  vec3 f = clamp(c, 0.0, 1.0) * float(n - 1);
  ivec3 i = min(ivec3(f), ivec3(n - 2));
  vec3 d = f - vec3(i);
  float fr = d.r, fg = d.g, fb = d.b;
  ivec3 a, b;
  vec4 w;
  if (fr > fg) {
    if (fg > fb) {
      a = ivec3(1, 0, 0), b = ivec3(1, 1, 0), w = vec4(1.0 - fr, fr - fg, fg - fb, fb);
    } else if (fr > fb) {
      a = ivec3(1, 0, 0), b = ivec3(1, 0, 1), w = vec4(1.0 - fr, fr - fb, fb - fg, fg);
    } else {
      a = ivec3(0, 0, 1), b = ivec3(1, 0, 1), w = vec4(1.0 - fb, fb - fr, fr - fg, fg);
    }
  } else if (fb > fg) {
    a = ivec3(0, 0, 1), b = ivec3(0, 1, 1), w = vec4(1.0 - fb, fb - fg, fg - fr, fr);
  } else if (fb > fr) {
    a = ivec3(0, 1, 0), b = ivec3(0, 1, 1), w = vec4(1.0 - fg, fg - fb, fb - fr, fr);
  } else {
    a = ivec3(0, 1, 0), b = ivec3(1, 1, 0), w = vec4(1.0 - fg, fg - fr, fr - fb, fb);
  }
  vec3 o = lattice_at(n, i) * w.x + lattice_at(n, i + a) * w.y + lattice_at(n, i + b) * w.z +
           lattice_at(n, i + ivec3(1)) * w.w;
  float mix_ = prm.grade_mix;
  if (mix_ >= 1.0) return o;
  return clamp(c + (o - c) * mix_, 0.0, 1.0);
}

// The toned colour: everything before the grade.
vec3 toned(uint on, vec3 c) {
  if ((on & ON_SKIP) != 0u) return c;
  if ((on & ON_SCAN) != 0u) c = sc_in_space(c, prm.spaces);
  if ((on & ON_SCAN_ONLY) == 0u) c = tones(on, c);
  return c;
}

// Everything but the curves on an RGB colour of the document's space.
vec3 adjusted(uint on, vec3 c) {
  c = toned(on, c);
  if ((on & ON_SKIP) == 0u && (on & ON_GRADE) != 0u) c = graded(c);
  return c;
}

// Oklab's published matrix from linear sRGB to LMS, by rows.
const float SRGB_LMS[9] = float[9](0.4122214708, 0.5363325363, 0.0514459929, 0.2119034982, 0.6806995451,
                                   0.1073969566, 0.0883024619, 0.2817188376, 0.6299787005);

// How much the grade's qualifier (matte) selects a colour of the document's space.
float qualifier_key(vec3 c) {
  if (matte.on == 0.0) return 1.0;
  vec3 lin;
  for (int i = 0; i < 3; ++i) {
    float v = clamp(c[i], 0.0, 1.0);
    lin[i] = matte.power == 0.0 ? srgb_decode(v) : powp(v, matte.power);
  }
  if (matte.is_srgb == 0.0) lin = mat9(matte.to_srgb, lin);
  vec3 lms = mat9(SRGB_LMS, lin);
  vec3 lab = mat9(OKLAB_M2, vec3(cbrt(lms.x), cbrt(lms.y), cbrt(lms.z)));
  float chr = sqrt(lab.y * lab.y + lab.z * lab.z);
  float h = lab.y == 0.0 && lab.z == 0.0 ? 0.0 : mod(degrees(atan(lab.z, lab.y)), 360.0);
  float s = clamp(matte.softness, 0.0, 1.0);
  float k = 1.0;
  float width = matte.half_width;
  if (width < 180.0) {
    float d = mod(h - matte.hue, 360.0);
    if (d > 180.0) d -= 360.0;
    k = (1.0 - sstep(width, width + 4.0 + 36.0 * s, abs(d))) * sstep(0.008, 0.02 + 0.02 * s, chr);
  }
  float band = 0.02 + 0.15 * s;
  vec2 ranges[2] = vec2[2](vec2(matte.chroma_low, matte.chroma_high), vec2(matte.lightness_low, matte.lightness_high));
  float values[2] = float[2](chr / 0.3, lab.x);
  for (int i = 0; i < 2; ++i) {
    vec2 r = ranges[i];
    float v = values[i];
    if (r.x > 0.0) k *= sstep(r.x - band, r.x, v);
    if (r.y < 1.0) k *= 1.0 - sstep(r.y, r.y + band, v);
  }
  return matte.inverted != 0.0 ? 1.0 - k : k;
}

void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  uint flags = prm.flags;
  uint on = prm.on;
  Space doc = sp_read(prm.spaces.document);
  vec4 bd = vec4(0.0);
  if (win.backdrop == BACKDROP_OWN) bd = texelFetch(dst, at(q, textureSize(dst, 0)), 0);
  else if (win.backdrop == BACKDROP_KEPT) bd = texelFetch(dst, q + ivec2(win.kept_x, win.kept_y), 0);
  float coverage = 1.0;
  if ((flags & COVER_OWN_MASK) != 0u) coverage *= texelFetch(mask, at(q, textureSize(mask, 0)), 0).r;
  if ((flags & COVER_BASE_ALPHA) != 0u) coverage *= texelFetch(balpha, at(q, textureSize(balpha, 0)), 0).a;
  if ((flags & COVER_BASE_MASK) != 0u) coverage *= texelFetch(bmask, at(q, textureSize(bmask, 0)), 0).r;
  float amount = prm.opacity * coverage;
  if ((flags & ADJUST_FILM_START) != 0u) {
    // What a film starts from: the toned backdrop as sRGB of any sign.
    vec3 t = adjusted(on, sp_to_rgb(doc, bd.rgb));
    if ((on & (31u * ON_CURVE0)) != 0u) t = sp_to_rgb(doc, curves(on, doc.mode, sp_from_rgb(doc, t)));
    if (prm.spaces.is_srgb == 0u) t = sp_convert(doc, sp_read(prm.spaces.srgb), t);
    imageStore(out_, q, vec4(t, bd.a));
    return;
  }
  if (bd.a <= 0.0) {
    imageStore(out_, q, bd);
    return;
  }
  if ((on & ON_MATTE) != 0u) {
    // The grade selection: what the qualifier selects shows as it arrives, the rest as grey. A
    // Lab document's colours are judged and greyed as RGB of its space, as its grade reads them.
    bool lab = doc.mode == 2;
    vec3 c = lab ? sp_to_rgb(doc, bd.rgb) : bd.rgb;
    float k = qualifier_key(toned(on, c));
    if ((flags & COVER_OWN_MASK) != 0u) k *= texelFetch(mask, at(q, textureSize(mask, 0)), 0).r;
    float grey = 0.2 + 0.3 * blend_lum(c);
    vec3 shown = grey + (c - grey) * k;
    imageStore(out_, q, vec4(lab ? sp_from_rgb(doc, shown) : shown, bd.a));
    return;
  }
  if (amount <= 0.0) {
    imageStore(out_, q, bd);
    return;
  }
  vec3 cb = bd.rgb;
  vec3 a = cb;
  if ((flags & ADJUST_K_PLANE) != 0u) {
    vec3 t = adjusted(on, vec3(cb.r));
    float v = (t.r + t.g + t.b) / 3.0;
    a = vec3(1.0 - curve(on, 4, curve(on, 0, 1.0 - v)));
  } else {
    if (doc.mode == 0 || doc.mode == 3) {
      a = adjusted(on, cb);
    } else if ((on & ON_SKIP) == 0u && ((on & (ON_SCAN | ON_GRADE)) != 0u || (on & ON_SCAN_ONLY) == 0u)) {
      a = sp_from_rgb(doc, adjusted(on, sp_to_rgb(doc, cb)));
    }
    a = curves(on, doc.mode, a);
  }
  int m = prm.blend;
  vec3 mixed = m == 0 ? a : blend_mixed(m, cb, a);
  imageStore(out_, q, vec4(cb + (mixed - cb) * amount, bd.a));
}
