// The observed signal back in linear light (floored, so that ratios stay finite) packed for the
// deconvolution's steps: four neighbouring pixels of a row in each texel, so that their passes
// load and store a quarter as many texels (lanes past the row's end repeat its last pixel).
//
// PASS 0 makes it from the guided filter's output plane src, each invocation the four pixels of
// one packed texel; with PLANES 1, for the steps made of separate passes, it also writes the
// signal and its square as planes.
//
// PASS 1 to 4 make the same signal from the input colour with the self-guided filter of radius
// 2 run on packed planes, so that its sums and model take a quarter of the loads and stores:
// the rows' sums of the luminance and of its square, and the luminance packed (1), their
// columns and the model a, b (2), the rows' sums of the model (3), their columns and the
// filter's output back in linear light (4). Zero outside the image and each sum in the order of
// the plane passes (rows left to right, then columns top to bottom, then divided by the pixels
// inside), so the signal is the same to the bit.
// prm: the image's width and height in pixels, the radius (2) and the filter's eps.
layout(constant_id = 0) const int PLANES = 1;
layout(constant_id = 1) const int PASS = 0;
// Texels per invocation of passes 1 to 4: of a row in the rows passes (at most 4), one above
// the other in the columns passes (at most 8).
layout(constant_id = 2) const int SPAN = 2;
// Above 0, the columns passes (2 and 4) slide each invocation down a run of up to RUN texels of
// its column instead (the dispatch made for that length), each texel loaded once for the run.
layout(constant_id = 3) const int RUN = 0;
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D base;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D base2;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D packed;
layout(set = 0, binding = 4) uniform texture2D luma;  // pass 4: pass 1's luminance, packed
layout(set = 0, binding = 5, std430) readonly buffer Prm { GuidedSelfPrm prm; };
// Pass 1's luminance packed as the signal is, so that pass 1 stores and pass 4 loads one texel
// for four pixels (lanes past the row's end hold 0; pass 4 replaces their results).
layout(set = 0, binding = 6, rgba32f) uniform writeonly image2D luma_out;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

const int GR = 2;  // the guided filter's radius

// The signal from the filter's output: floored squares.
vec4 cap_signal(vec4 s) {
  s = max(s, 0.0);
  return max(s * s, 1e-6);
}

void from_plane() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(src, 0);
  ivec2 p = ivec2(4 * g.x, g.y);
  if (any(greaterThanEqual(p, size))) return;
  int last = size.x - 1;
  vec4 s = vec4(texelFetch(src, p, 0).x, texelFetch(src, ivec2(min(p.x + 1, last), p.y), 0).x,
                texelFetch(src, ivec2(min(p.x + 2, last), p.y), 0).x,
                texelFetch(src, ivec2(min(p.x + 3, last), p.y), 0).x);
  vec4 b = cap_signal(s);
  imageStore(packed, g, b);
  for (int n = 0; n < 4; ++n) {
    if (PLANES != 0 && p.x + n < size.x) {
      imageStore(base, p + ivec2(n, 0), vec4(b[n], 0.0, 0.0, 0.0));
      imageStore(base2, p + ivec2(n, 0), vec4(b[n] * b[n], 0.0, 0.0, 0.0));
    }
  }
}

// The pixels of the rows passes' invocation at texel x0: from the row's texel x0 - 1 on, one
// texel on each side of its SPAN texels, so that every sum of radius GR lies inside.
const int ROW_PIXELS = 24;

// v's sums of radius GR for the SPAN texels, from 0 left to right.
void row_sums(float v[ROW_PIXELS], out vec4 s[4]) {
  for (int m = 0; m < SPAN; ++m)
    for (int l = 0; l < 4; ++l) {
      float t = 0.0;
      for (int j = 0; j <= 2 * GR; ++j) t += v[4 * m + l + 4 - GR + j];
      s[m][l] = t;
    }
}

// Pass 1: the rows' sums of the luminance in square-root light and of its square side by side
// (dst twice the packed width), and the luminance itself packed into luma_out.
void luma_rows(int w, int tw) {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(SPAN, 1);
  if (g.x >= tw || g.y >= int(prm.h)) return;
  float y[ROW_PIXELS], y2[ROW_PIXELS];
  for (int i = 0; i < 4 * (SPAN + 2); ++i) {
    int x = 4 * (g.x - 1) + i;
    y[i] = 0.0;
    if (i >= 4 - GR && i < 4 * (SPAN + 1) + GR && x >= 0 && x < w) {
      vec3 c = texelFetch(src, ivec2(x, g.y), 0).rgb;
      y[i] = sqrt(max(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.0));
    }
    y2[i] = y[i] * y[i];
  }
  vec4 s[4], s2[4];
  row_sums(y, s);
  row_sums(y2, s2);
  for (int m = 0; m < SPAN; ++m) {
    int x = g.x + m;
    if (x < tw) {
      imageStore(packed, ivec2(x, g.y), s[m]);
      imageStore(packed, ivec2(tw + x, g.y), s2[m]);
      imageStore(luma_out, ivec2(x, g.y),
                 vec4(y[4 * m + 4], y[4 * m + 5], y[4 * m + 6], y[4 * m + 7]));
    }
  }
}

// Pass 3: the rows' sums of the model's a (left half of src) and b (right half), side by side.
void model_rows(int w, int tw) {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(SPAN, 1);
  if (g.x >= tw || g.y >= int(prm.h)) return;
  float a[ROW_PIXELS], b[ROW_PIXELS];
  for (int i = 0; i < SPAN + 2; ++i) {
    int x = g.x - 1 + i;
    vec4 ta = vec4(0.0), tb = vec4(0.0);
    if (x >= 0 && x < tw) {
      ta = texelFetch(src, ivec2(x, g.y), 0);
      tb = texelFetch(src, ivec2(tw + x, g.y), 0);
    }
    for (int l = 0; l < 4; ++l) {
      // Lanes past the row's end hold no pixel: zero, as outside the image.
      bool inside = 4 * x + l < w;
      a[4 * i + l] = inside ? ta[l] : 0.0;
      b[4 * i + l] = inside ? tb[l] : 0.0;
    }
  }
  vec4 s[4], t[4];
  row_sums(a, s);
  row_sums(b, t);
  for (int m = 0; m < SPAN; ++m) {
    int x = g.x + m;
    if (x < tw) {
      imageStore(packed, ivec2(x, g.y), s[m]);
      imageStore(packed, ivec2(tw + x, g.y), t[m]);
    }
  }
}

// The columns' sums of radius GR of src's texel column x for the SPAN texels from row y0 down,
// zero outside, from 0 top to bottom.
void column_sums(int x, int y0, int h, out vec4 s[8]) {
  vec4 t[8 + 2 * GR];
  for (int i = 0; i < SPAN + 2 * GR; ++i) {
    int y = y0 - GR + i;
    t[i] = y >= 0 && y < h ? texelFetch(src, ivec2(x, y), 0) : vec4(0.0);
  }
  for (int n = 0; n < SPAN; ++n) {
    s[n] = vec4(0.0);
    for (int j = 0; j <= 2 * GR; ++j) s[n] += t[n + j];
  }
}

// The pixels inside the square of radius GR around each pixel of texel q.
vec4 inside_count(ivec2 q, int w, int h) {
  ivec4 x = ivec4(4 * q.x) + ivec4(0, 1, 2, 3);
  ivec4 across = min(x + GR + 1, ivec4(w)) - max(x - GR, ivec4(0));
  int down = min(q.y + GR + 1, h) - max(q.y - GR, 0);
  return vec4(across * down);
}

// The columns' sums of radius GR slid down src's texel column x: t holds the 2GR + 1 texels
// around the output (zero outside), and each call moves it to row y and sums it as column_sums.
vec4 column_at(int x, int y, int h) {
  return y >= 0 && y < h ? texelFetch(src, ivec2(x, y), 0) : vec4(0.0);
}

void column_start(int x, int y0, int h, out vec4 t[2 * GR + 1]) {
  for (int i = 0; i < 2 * GR; ++i) t[i + 1] = column_at(x, y0 - GR + i, h);
}

vec4 column_next(int x, int y, int h, inout vec4 t[2 * GR + 1]) {
  for (int i = 0; i < 2 * GR; ++i) t[i] = t[i + 1];
  t[2 * GR] = column_at(x, y + GR, h);
  vec4 s = vec4(0.0);
  for (int j = 0; j <= 2 * GR; ++j) s += t[j];
  return s;
}

// The run of the columns passes: the invocation's first row, and its end, or none.
bool column_run(int tw, int h, out ivec2 g, out int end) {
  int lanes = 16 * int(gl_NumWorkGroups.y);
  int run = (h + lanes - 1) / lanes;
  g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, run);
  end = min(g.y + run, h);
  return g.x < tw && g.y < h;
}

// Pass 2 at texel q from the sums s of the luminance and s2 of its square.
void model_at(ivec2 q, vec4 s, vec4 s2, int w, int tw, int h, float eps) {
  vec4 count = inside_count(q, w, h);
  vec4 m = s / count, mm = s2 / count;
  vec4 a = (mm - m * m) / (mm - m * m + eps);
  imageStore(packed, q, a);
  imageStore(packed, ivec2(tw + q.x, q.y), m - a * m);
}

// Pass 2: the means of the luminance and its square, and the guided filter's model a, b of the
// luminance by itself, side by side.
void model(int w, int tw, int h, float eps) {
  if (RUN > 0) {
    ivec2 g;
    int end;
    if (!column_run(tw, h, g, end)) return;
    vec4 t[2 * GR + 1], t2[2 * GR + 1];
    column_start(g.x, g.y, h, t);
    column_start(tw + g.x, g.y, h, t2);
    for (int y = g.y; y < end; ++y) {
      vec4 s = column_next(g.x, y, h, t);
      vec4 s2 = column_next(tw + g.x, y, h, t2);
      model_at(ivec2(g.x, y), s, s2, w, tw, h, eps);
    }
    return;
  }
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, SPAN);
  if (g.x >= tw || g.y >= h) return;
  vec4 s[8], s2[8];
  column_sums(g.x, g.y, h, s);
  column_sums(tw + g.x, g.y, h, s2);
  for (int n = 0; n < SPAN; ++n) {
    ivec2 q = g + ivec2(0, n);
    if (q.y < h) model_at(q, s[n], s2[n], w, tw, h, eps);
  }
}

// Pass 4 at texel q from the sums s of the model's a and t of its b.
void signal_at(ivec2 q, vec4 s, vec4 t, int w, int h) {
  vec4 count = inside_count(q, w, h);
  vec4 y = texelFetch(luma, q, 0);
  vec4 b = cap_signal(s / count * y + t / count);
  int last = w - 1 - 4 * q.x;  // the lane of the row's last pixel when it is in this texel
  if (last < 3)
    for (int l = last + 1; l < 4; ++l) b[l] = b[last];
  imageStore(packed, q, b);
}

// Pass 4: the means of the model applied to the luminance (pass 1's, packed), the signal.
void signal(int w, int tw, int h) {
  if (RUN > 0) {
    ivec2 g;
    int end;
    if (!column_run(tw, h, g, end)) return;
    vec4 ta[2 * GR + 1], tb[2 * GR + 1];
    column_start(g.x, g.y, h, ta);
    column_start(tw + g.x, g.y, h, tb);
    for (int y = g.y; y < end; ++y) {
      vec4 s = column_next(g.x, y, h, ta);
      vec4 t = column_next(tw + g.x, y, h, tb);
      signal_at(ivec2(g.x, y), s, t, w, h);
    }
    return;
  }
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, SPAN);
  if (g.x >= tw || g.y >= h) return;
  vec4 s[8], t[8];
  column_sums(g.x, g.y, h, s);
  column_sums(tw + g.x, g.y, h, t);
  for (int n = 0; n < SPAN; ++n) {
    ivec2 q = g + ivec2(0, n);
    if (q.y < h) signal_at(q, s[n], t[n], w, h);
  }
}

void main() {
  if (PASS == 0) {
    from_plane();
    return;
  }
  // The parameters once: a CPU device reads a storage buffer lane by lane.
  GuidedSelfPrm P = prm;
  int w = int(P.w), h = int(P.h);
  int tw = (w + 3) / 4;
  if (PASS == 1) luma_rows(w, tw);
  if (PASS == 2) model(w, tw, h, P.eps);
  if (PASS == 3) model_rows(w, tw);
  if (PASS == 4) signal(w, tw, h);
}
