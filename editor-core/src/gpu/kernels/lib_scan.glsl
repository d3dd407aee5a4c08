// lib_scan: a scanned negative's or slide's positive from its table in `scn`: a head of 32
// floats (0 black and white, 1 linear input, 2..4 film base, 5..7 gain, 8..10 offset, 11..13
// anchor, contrast factor and brightness offset, 14 saturation, 15..17 lift, 18..20 filtration,
// 21 green to blue, 22 shadow blue, 23..25 the table lengths ni, no, n, 26..29 the domains),
// then three input tables, the output table and the 0..1 decoding table. Mirrors the CPU's
// per-pixel conversion step for step; the input tables expect the same fast log10.

const int SC_HEAD = 32;

// log10 by the polynomial the CPU uses, for positive normal v.
float sc_log10(float v) {
  int bits = floatBitsToInt(v);
  float e = float(((bits >> 23) & 255) - 127);
  float t = intBitsToFloat((bits & 0x7fffff) | 0x3f800000) - 1.0;
  float l2 = e + t * (1.442517 + t * (-0.7178984 + t * (0.4568942 + t * (-0.2773651 + t * (0.1219141 - t * 0.0260663)))));
  return l2 * 0.30103;
}

// A table of n entries at `base`, spread evenly over lo..hi, read at v.
float sc_lookup(int base, int n, float lo, float hi, float v) {
  float f = clamp((v - lo) / (hi - lo), 0.0, 1.0) * float(n - 1);
  int i = min(int(floor(f)), n - 2);
  return scn[base + i] + (scn[base + i + 1] - scn[base + i]) * (f - float(i));
}

float sc_decode(float v) {
  if (scn[1] != 0.0) return max(v, 0.0);
  int ni = int(scn[23]), no = int(scn[24]), n = int(scn[25]);
  return sc_lookup(SC_HEAD + 3 * ni + no, n, 0.0, 1.0, v);
}

// The positive of one scan pixel, sRGB-encoded 0..1.
vec3 sc_apply(vec3 c) {
  int ni = int(scn[23]), no = int(scn[24]);
  vec3 d;
  for (int k = 0; k < 3; ++k) d[k] = -sc_log10(max(sc_decode(c[k]), 1e-5)) - scn[2 + k];
  vec3 x;
  if (scn[0] != 0.0) {
    x = vec3(sc_lookup(SC_HEAD, ni, scn[26], scn[27], (d.r + d.g + d.b) / 3.0));
  } else {
    for (int k = 0; k < 3; ++k) x[k] = sc_lookup(SC_HEAD + k * ni, ni, scn[26], scn[27], d[k]);
  }
  vec3 rel;
  for (int k = 0; k < 3; ++k) rel[k] = (scn[5 + k] * x[k] + scn[8 + k] - scn[11]) * scn[12] + scn[13];
  int out_at = SC_HEAD + 3 * ni;
  if (scn[0] != 0.0) return vec3(sc_lookup(out_at, no, scn[28], scn[29], rel.r));
  float m = (rel.r + rel.g + rel.b) / 3.0;
  vec3 r;
  for (int k = 0; k < 3; ++k) r[k] = m + (rel[k] - m) * scn[14] + scn[15 + k] + scn[18 + k];
  float green = max(r.g - (r.r + r.b) / 2.0, 0.0);
  r.b += scn[21] * green;
  r.r -= 0.3 * scn[21] * green;
  r.b += scn[22] * max(-1.0 - m, 0.0);
  vec3 o;
  for (int k = 0; k < 3; ++k) o[k] = sc_lookup(out_at, no, scn[28], scn[29], r[k]);
  return o;
}

// The conversion of RGB encoded in the document's space, with the document's and sRGB's spaces.
vec3 sc_in_space(vec3 c, SpacesPrm spaces) {
  if (spaces.is_srgb != 0u) return sc_apply(c);
  Space doc = sp_read(spaces.document);
  Space srgb = sp_read(spaces.srgb);
  vec3 s = clamp(sp_convert(doc, srgb, c), 0.0, 1.0);
  return clamp(sp_convert(srgb, doc, sc_apply(s)), 0.0, 1.0);
}
