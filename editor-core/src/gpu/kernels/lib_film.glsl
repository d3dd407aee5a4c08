// lib_film: the per-pixel film model reading the film table `flm` (declared by the kernel):
// undoing the standard rendering of a displayed colour, the layers' exposures and densities,
// grain, and the print or the slide. Header slots as `adjust::PreparedFilm::gpu` writes them.

int fl_dens() { return 128 + 108; }
int fl_outs() { return fl_dens() + 3 * int(flm[38]); }
int fl_tone() { return fl_outs() + 3 * int(flm[39]); }
int fl_slopes() { return fl_tone() + int(flm[40]); }
int fl_inverse() { return fl_slopes() + int(flm[40]); }

// A table of n entries over lo..hi; a NaN position reads the first entry.
float fl_table(int base, int n, float lo, float hi, float v) {
  float t = (v - lo) / (hi - lo);
  t = t > 0.0 ? min(t, 1.0) : 0.0;
  float f = t * float(n - 1);
  int i = min(int(f), n - 2);
  float a = flm[base + i];
  return a + (flm[base + i + 1] - a) * (f - float(i));
}

vec3 fl_mat(int at, vec3 c) {
  return vec3(flm[at] * c.x + flm[at + 1] * c.y + flm[at + 2] * c.z,
              flm[at + 3] * c.x + flm[at + 4] * c.y + flm[at + 5] * c.z,
              flm[at + 6] * c.x + flm[at + 7] * c.y + flm[at + 8] * c.z);
}

// The sRGB curve's decoding with the sign kept.
float fl_decode(float v) {
  float a = abs(v);
  float l = a <= 0.04045 ? a / 12.92 : powp((a + 0.055) / 1.055, 2.4);
  return v < 0.0 ? -l : l;
}

// The colour rendering's chroma gain at Oklab lightness l.
float fl_gain(float l) {
  float f = clamp(l, 0.0, 1.0) * 10.0;
  int i = min(int(f), 9);
  return flm[89 + i] + (flm[90 + i] - flm[89 + i]) * (f - float(i));
}

// The memory colour at hue h: hue shift, chroma factor, lightness factor.
vec3 fl_memory(float h) {
  float f = h / 10.0;
  float fl = floor(f);
  int j = int(mod(fl, 36.0));
  int j1 = (j + 1) % 36;
  float u = f - fl;
  vec3 a = vec3(flm[128 + 3 * j], flm[129 + 3 * j], flm[130 + 3 * j]);
  vec3 b = vec3(flm[128 + 3 * j1], flm[129 + 3 * j1], flm[130 + 3 * j1]);
  return a + (b - a) * u;
}

// The colour rendering undone: the chroma knee, then five rounds of the memory colours and
// chroma gains solved for the colour before them.
vec3 fl_uncolor(vec3 t) {
  vec3 lms = fl_mat(71, max(t, vec3(0.0)));
  vec3 lab = mat9(OKLAB_M2, vec3(cbrt(lms.x), cbrt(lms.y), cbrt(lms.z)));
  float c2 = sqrt(lab.y * lab.y + lab.z * lab.z);
  if (!(c2 > 1e-7)) return t;
  float h2 = mod(degrees(atan(lab.z, lab.y)), 360.0);
  float k0 = flm[100];
  float range = flm[101] - k0;
  float c1 = c2;
  if (c2 > k0) {
    float y = c2 - k0;
    float f = flm[104];
    float ys = f * range;
    if (y <= ys) {
      c1 = k0 + y / (1.0 - y / range);
    } else {
      float xs = ys / (1.0 - f);
      float slope = 1.0 / ((1.0 - f) * (1.0 - f));
      float room = flm[105] - k0 - xs;
      c1 = k0 + xs + room * (1.0 - exp(-(y - ys) * slope / room));
    }
  }
  float l = lab.x, c = c2, h = h2;
  for (int r = 0; r < 5; ++r) {
    float w = sstep(0.0, 0.04, c);
    vec3 e = fl_memory(h);
    l = (lab.x + flm[102] * c2 * c2) / (1.0 + (e.z - 1.0) * w);
    c = c1 / (fl_gain(l) * (1.0 + (e.y - 1.0) * w));
    h = mod(h2 - e.x * sstep(0.0, 0.04, c), 360.0);
  }
  float hr = radians(h);
  vec3 p = mat9(OKLAB_M2_INV, vec3(l, c * cos(hr), c * sin(hr)));
  return fl_mat(80, p * p * p);
}

// Inverts the develop's display encoding: signed encoded sRGB in, linear ProPhoto out.
vec3 fl_shown(vec3 p) {
  vec3 t = fl_mat(53, vec3(fl_decode(p.r), fl_decode(p.g), fl_decode(p.b)));
  float y = dot(LUMA, t);
  float f = sstep(WHITE_FROM, 1.0, y);
  float k = max(1.0 - f * f, flm[52]);
  t = y + (t - y) / k;
  return fl_uncolor(t);
}

float fl_level(vec3 t) { return log2(max(norm_of(t), exp2(flm[50]))); }

// Scene light brought into the film's gamut: channels far below the brightest are lifted
// softly toward it.
vec3 fl_gamut(vec3 lin) {
  float top = max3(lin);
  if (!(top > 0.0)) return vec3(0.0);
  float st = flm[103];
  for (int i = 0; i < 3; ++i) {
    float d = (top - lin[i]) / top;
    if (d > st) {
      float u = (d - st) / (1.0 - st);
      lin[i] = top * (1.0 - (st + (1.0 - st) * u / sqrt(1.0 + u * u)));
    }
  }
  return lin;
}

// Scene light (linear sRGB) that would display as t when the surrounding area shows at level
// `area`.
vec3 fl_scene(vec3 t, float area) {
  float n = norm_of(t);
  if (!(n > 0.0)) return vec3(0.0);
  float y = log2(max(n, exp2(flm[50])));
  int nt = int(flm[40]), nu = int(flm[46]);
  float b = fl_table(fl_inverse(), nu, flm[50], 0.0, area);
  float s;
  if (fl_table(fl_slopes(), nt, flm[48], flm[49], b) >= flm[51]) {
    s = fl_table(fl_inverse(), nu, flm[50], 0.0, y) + max(y, 0.0) / flm[106];
  } else {
    s = b + (y - log2(max(fl_table(fl_tone(), nt, flm[48], flm[49], b), 1e-9))) / flm[51];
  }
  float k = exp2(clamp(s, flm[48], flm[49])) / n;
  return fl_gamut(flm[47] * fl_mat(62, t * k));
}

float fl_exposure(vec3 lin, int l) {
  return flm[2 + 3 * l] * lin.x + flm[3 + 3 * l] * lin.y + flm[4 + 3 * l] * lin.z;
}

float fl_fast_log10(float x) {
  uint bits = floatBitsToUint(x);
  float e = float(int((bits >> 23) & 255u) - 127);
  float t = uintBitsToFloat((bits & 0x007fffffu) | 0x3f800000u) - 1.0;
  float l2 = t * (1.442517 + t * (-0.7178984 + t * (0.4568942 + t * (-0.2773651 + t * (0.1219141 - t * 0.0260663)))));
  return (e + l2) * 0.30102999566;
}

vec3 fl_densities(vec3 e) {
  vec3 rel = vec3(fl_fast_log10(max(e.x, 1e-7) / 0.18), fl_fast_log10(max(e.y, 1e-7) / 0.18),
                  fl_fast_log10(max(e.z, 1e-7) / 0.18));
  int n = int(flm[38]);
  vec3 d;
  for (int l = 0; l < 3; ++l) {
    float x = flm[20] + flm[11 + 3 * l] * rel.x + flm[12 + 3 * l] * rel.y + flm[13 + 3 * l] * rel.z + flm[21 + l];
    d[l] = fl_table(fl_dens() + l * n, n, flm[41], flm[42], x);
  }
  return d;
}

// Approximately normal noise, a pure function of the whole image's pixel and the channel.
float fl_gauss(int x, int y, int c) {
  uint h = (uint(x) * 0x8DA6B343u) ^ (uint(y) * 0xD8163841u) ^ (uint(c) * 0xCB1AB31Fu);
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  uint s = (h & 255u) + ((h >> 8) & 255u) + ((h >> 16) & 255u) + (h >> 24);
  return (float(s) - 510.0) / 147.8;
}

// Grain noise of the film's cell size, unit deviation everywhere.
float fl_noise(int x, int y, int c) {
  float cell = flm[37];
  if (cell <= 1.0) return fl_gauss(x, y, c);
  float fx = float(x) / cell, fy = float(y) / cell;
  float ix = floor(fx), iy = floor(fy);
  float tx = fx - ix, ty = fy - iy;
  float sx = tx * tx * (3.0 - 2.0 * tx), sy = ty * ty * (3.0 - 2.0 * ty);
  vec4 w = vec4((1.0 - sx) * (1.0 - sy), sx * (1.0 - sy), (1.0 - sx) * sy, sx * sy);
  int i = int(ix), j = int(iy);
  float v = w.x * fl_gauss(i, j, c) + w.y * fl_gauss(i + 1, j, c) + w.z * fl_gauss(i, j + 1, c) +
            w.w * fl_gauss(i + 1, j + 1, c);
  return v / sqrt(dot(w, w));
}

// The final encoded sRGB colour of one pixel: grain on the densities, then the print or the
// slide, mixed over the toned colour by the film's strength.
vec3 fl_finish(vec3 d, int x, int y, vec3 src) {
  int kind = int(flm[1]);
  vec3 sigma = vec3(flm[33], flm[34], flm[35]);
  bool grain = max3(sigma) > 0.0;
  float cn = 0.0, ws = 0.0, wi = 0.0;
  if (grain) {
    cn = fl_noise(x, y, 7);
    ws = sqrt(flm[36]);
    wi = sqrt(1.0 - flm[36]);
  }
  int n = int(flm[39]);
  vec3 o;
  for (int l = 0; l < 3; ++l) {
    float dl = kind == 2 ? d.x : d[l];
    if (grain) {
      float above = max(dl - flm[24 + l], 0.05);
      float nz = wi > 0.0 ? ws * cn + wi * fl_noise(x, y, l) : cn;
      dl += sigma[l] * sqrt(above) * nz;
    }
    int base = fl_outs() + l * n;
    if (kind == 1) o[l] = fl_table(base, n, 0.0, flm[45], dl - flm[24 + l]);
    else o[l] = fl_table(base, n, flm[43], flm[44], (dl - flm[24 + l]) / flm[27 + l] - flm[30 + l]);
  }
  if (kind == 2) o = vec3(o.x);
  return src + (o - src) * flm[0];
}
