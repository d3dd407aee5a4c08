// The columns half of a Gaussian of radius r (see cap_rows) on packed texels of the rows' sums,
// texel column x, for the SPAN outputs g + (0, n): s[n] with the weights k[k0 ...]. Each input
// row is loaded once and added to every output it reaches, in the CPU filter's order. The kernel
// declares the specialisation constant SPAN (at most 8), the rows texture and the weights k.
void cap_columns(ivec2 g, int x, int h, int r, int k0, out vec4 s[8]) {
  // The weights once: a CPU device reads a storage buffer lane by lane.
  float kw[25];
  for (int j = 0; j <= 2 * r; ++j) kw[j] = k[k0 + j];
  for (int n = 0; n < 8; ++n) s[n] = vec4(0.0);
  for (int i = 0; i < SPAN + 2 * r; ++i) {
    vec4 v = texelFetch(rows, ivec2(x, clamp(g.y - r + i, 0, h - 1)), 0);
    for (int n = 0; n < SPAN; ++n) {
      int j = i - n;
      if (j >= 0 && j <= 2 * r) s[n] += kw[j] * v;
    }
  }
}

// Both blurs of a Richardson-Lucy step (RC, RE as in cap_rows): sc from the left half of the
// rows' sums, se from the right half (tw texels further), or sc when one blur serves both.
void cap_columns_both(ivec2 g, int tw, int h, out vec4 sc[8], out vec4 se[8]) {
  cap_columns(g, g.x, h, RC, 0, sc);
  if (RE >= 0)
    cap_columns(g, tw + g.x, h, RE, 2 * RC + 1, se);
  else
    se = sc;
}

// The columns half slid down texel column x of the rows' sums, one output row after another:
// w holds the 2r + 1 rows around the current output, so each row is loaded once for the whole
// run instead of once for every SPAN outputs. Sums in the CPU filter's order, as cap_columns.
// The radius is a constant at every call, so the loops run unrolled and w stays in registers.
void cap_run_start(int x, int y0, int h, int r, inout vec4 w[25]) {
  for (int i = 0; i < 2 * r; ++i)
    w[i + 1] = texelFetch(rows, ivec2(x, clamp(y0 - r + i, 0, h - 1)), 0);
}

// The weights k[k0 ...] of a radius r, loaded once before a run: a CPU device reads a storage
// buffer lane by lane, which inside the run would cost as much as the sums themselves.
void cap_run_weights(int r, int k0, out float kw[25]) {
  for (int j = 0; j <= 2 * r; ++j) kw[j] = k[k0 + j];
}

vec4 cap_run_next(int x, int y, int h, int r, float kw[25], inout vec4 w[25]) {
  for (int i = 0; i < 2 * r; ++i) w[i] = w[i + 1];
  w[2 * r] = texelFetch(rows, ivec2(x, min(y + r, h - 1)), 0);
  vec4 s = vec4(0.0);
  for (int j = 0; j <= 2 * r; ++j) s += kw[j] * w[j];
  return s;
}
