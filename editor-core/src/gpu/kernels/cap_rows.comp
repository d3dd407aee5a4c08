// The rows half of a Richardson-Lucy step's two Gaussians, the centre's and the corners', on a
// packed plane (cap_base: four neighbouring pixels of a row in each texel, `wpx` pixels wide),
// from one read of it. The centre's sums go to the left half of dst, the corners' to the right
// half (dst is then twice the plane's width). With SQUARES 1 the right half holds the centre's
// blur of the plane's squares instead, for the local mean square. Each sum runs in the CPU filter's order, so with
// cap_ratio_v or cap_update_v after it the results equal the Gaussian passes'. The radii are
// fixed into the pipeline, so a CPU device runs the loops unrolled, weights and lanes at
// constant places. Each invocation makes SPAN neighbouring texels of a row from the texels
// they reach, loaded once; or with RUN above 0 a run of up to RUN texels (the dispatch made
// for that length), sliding its window of texels along the row, so that each texel is loaded
// once for the whole run.
layout(constant_id = 0) const int RC = 1;    // the centre's radius, at most 12
layout(constant_id = 1) const int RE = -1;   // the corners' radius; -1: one blur
layout(constant_id = 2) const int SPAN = 2;  // texels per invocation, at most 4
layout(constant_id = 3) const int SQUARES = 0;
layout(constant_id = 4) const int RUN = 0;
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Weights { float k[]; };
layout(set = 0, binding = 3, std430) readonly buffer Width { int wpx; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// The four pixels from the s-th of the texels t, taken as one row of pixels.
vec4 cap_window(vec4 t[10], int s) {
  vec4 a = t[s >> 2];
  vec4 b = t[min((s >> 2) + 1, 9)];
  int shift = s & 3;
  if (shift == 0) return a;
  if (shift == 1) return vec4(a.yzw, b.x);
  if (shift == 2) return vec4(a.zw, b.xy);
  return vec4(a.w, b.xyz);
}

// Texel tx of row y with the row's edges extended as main does: pixels left of the row are its
// first (lo), those from w on its last (hi).
vec4 cap_texel(ivec2 size, int tx, int y, int w, float lo, float hi) {
  vec4 v = texelFetch(src, ivec2(clamp(tx, 0, size.x - 1), y), 0);
  ivec4 p = ivec4(4 * tx) + ivec4(0, 1, 2, 3);
  return mix(mix(v, vec4(hi), greaterThanEqual(p, ivec4(w))), vec4(lo), lessThan(p, ivec4(0)));
}

void run_main() {
  ivec2 size = textureSize(src, 0);
  // The row shared evenly among the invocations dispatched across it (runs of at most RUN), so
  // that no lanes of the last workgroup idle.
  int lanes = 16 * int(gl_NumWorkGroups.x);
  int run = (size.x + lanes - 1) / lanes;
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(run, 1);
  if (any(greaterThanEqual(g, size))) return;
  const int R = max(RC, RE);
  const int Q = (R + 3) / 4;
  const int N = 2 * Q + 1;  // the texels one output reaches
  // The width and weights once: a CPU device reads a storage buffer lane by lane.
  int w = wpx;
  float kc[25], ke[25];
  for (int j = 0; j <= 2 * RC; ++j) kc[j] = k[j];
  for (int j = 0; j <= 2 * RE; ++j) ke[j] = k[2 * RC + 1 + j];
  float lo = texelFetch(src, ivec2(0, g.y), 0).x;
  float hi = texelFetch(src, ivec2((w - 1) / 4, g.y), 0)[(w - 1) & 3];
  // t[i]: texel x - Q + i around the output x, once the run's first step has slid it in.
  vec4 t[10];
  for (int i = 0; i < 10; ++i)
    t[i] = i > 0 && i < N ? cap_texel(size, g.x - Q - 1 + i, g.y, w, lo, hi) : vec4(0.0);
  int end = min(g.x + run, size.x);
  for (int x = g.x; x < end; ++x) {
    for (int i = 0; i + 1 < N; ++i) t[i] = t[i + 1];
    t[N - 1] = cap_texel(size, x + Q, g.y, w, lo, hi);
    vec4 sc = vec4(0.0);
    for (int j = 0; j <= 2 * RC; ++j) sc += kc[j] * cap_window(t, 4 * Q - RC + j);
    imageStore(dst, ivec2(x, g.y), sc);
    if (SQUARES != 0) {
      vec4 sq = vec4(0.0);
      for (int j = 0; j <= 2 * RC; ++j) {
        vec4 v = cap_window(t, 4 * Q - RC + j);
        sq += kc[j] * (v * v);
      }
      imageStore(dst, ivec2(size.x + x, g.y), sq);
    } else if (RE >= 0) {
      vec4 se = vec4(0.0);
      for (int j = 0; j <= 2 * RE; ++j) se += ke[j] * cap_window(t, 4 * Q - RE + j);
      imageStore(dst, ivec2(size.x + x, g.y), se);
    }
  }
}

void main() {
  if (RUN > 0) {
    run_main();
    return;
  }
  ivec2 size = textureSize(src, 0);
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(SPAN, 1);
  if (any(greaterThanEqual(g, size))) return;
  const int R = max(RC, RE);
  const int Q = (R + 3) / 4;  // texels a sum reaches on each side
  const int N = 2 * Q + SPAN;
  vec4 t[10];
  for (int i = 0; i < 10; ++i)
    t[i] = i < N ? texelFetch(src, ivec2(clamp(g.x - Q + i, 0, size.x - 1), g.y), 0) : vec4(0.0);
  // Edges extended: pixels left of the row are its first, those from wpx on its last.
  int first = 4 * (g.x - Q);
  if (first < 0 || first + 4 * N > wpx) {
    float lo = texelFetch(src, ivec2(0, g.y), 0).x;
    float hi = texelFetch(src, ivec2((wpx - 1) / 4, g.y), 0)[(wpx - 1) & 3];
    for (int i = 0; i < N; ++i) {
      ivec4 p = ivec4(first + 4 * i) + ivec4(0, 1, 2, 3);
      t[i] = mix(mix(t[i], vec4(hi), greaterThanEqual(p, ivec4(wpx))), vec4(lo),
                 lessThan(p, ivec4(0)));
    }
  }
  // The weights once: a CPU device reads a storage buffer lane by lane, and the stores between
  // the outputs would make it read them again for each.
  float kc[25], ke[25];
  for (int j = 0; j <= 2 * RC; ++j) kc[j] = k[j];
  for (int j = 0; j <= 2 * RE; ++j) ke[j] = k[2 * RC + 1 + j];
  for (int m = 0; m < SPAN; ++m) {
    if (g.x + m < size.x) {
      vec4 sc = vec4(0.0);
      for (int j = 0; j <= 2 * RC; ++j) sc += kc[j] * cap_window(t, 4 * (Q + m) - RC + j);
      imageStore(dst, ivec2(g.x + m, g.y), sc);
      if (SQUARES != 0) {
        vec4 sq = vec4(0.0);
        for (int j = 0; j <= 2 * RC; ++j) {
          vec4 v = cap_window(t, 4 * (Q + m) - RC + j);
          sq += kc[j] * (v * v);
        }
        imageStore(dst, ivec2(size.x + g.x + m, g.y), sq);
      } else if (RE >= 0) {
        vec4 se = vec4(0.0);
        for (int j = 0; j <= 2 * RE; ++j)
          se += ke[j] * cap_window(t, 4 * (Q + m) - RE + j);
        imageStore(dst, ivec2(size.x + g.x + m, g.y), se);
      }
    }
  }
}
