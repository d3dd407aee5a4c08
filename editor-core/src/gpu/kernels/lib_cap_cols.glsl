// The columns half of a Gaussian of radius r (see cap_rows) on packed texels of the rows' sums,
// texel column x, for the SPAN outputs g + (0, n): s[n] with the weights k[k0 ...]. Each input
// row is loaded once and added to every output it reaches, in the CPU filter's order. The kernel
// declares the specialisation constant SPAN (at most 8), the rows texture and the weights k.
void cap_columns(ivec2 g, int x, int h, int r, int k0, out vec4 s[8]) {
  for (int n = 0; n < 8; ++n) s[n] = vec4(0.0);
  for (int i = 0; i < SPAN + 2 * r; ++i) {
    vec4 v = texelFetch(rows, ivec2(x, clamp(g.y - r + i, 0, h - 1)), 0);
    for (int n = 0; n < SPAN; ++n) {
      int j = i - n;
      if (j >= 0 && j <= 2 * r) s[n] += k[k0 + j] * v;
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
