// Where a pixel of the frame lies between the whole image's centre (0) and its corners (1), by
// squared distance; the blur's σ blends by it. p: left, top, W, H.
float cap_r2(ivec2 g, float left, float top, float W, float H) {
  float cx = W / 2.0;
  float cy = H / 2.0;
  float dx = left + float(g.x) + 0.5 - cx;
  float dy = top + float(g.y) + 0.5 - cy;
  return clamp((dx * dx + dy * dy) / (cx * cx + cy * cy), 0.0, 1.0);
}

// The estimate's and the ratio's blurs of one Richardson-Lucy step, made inside the kernel that
// reads them rather than in passes of their own: each blurred plane would otherwise be written
// and read back once per step, and the pointwise step run as a pass of its own. The sums are
// those of conv_2d (rows, then columns, edges extended, each in the CPU filter's order), for
// the centre's weights and, when the σ differ, the corners' too, both over one read of the
// tile. The kernel binds `src`, `dst`, the weights `k` (the centre's 2R + 1, then the corners')
// and fixes R and TWO (whether the corners have weights of their own); the centre's weights are
// padded with zeros to the corners' radius, which leaves its sums exact.
// Compiled only into the kernels that define CAP_BLUR_KERNEL.
#ifdef CAP_BLUR_KERNEL
shared vec4 cb_rows_c[160];  // the row sums of the 16 + 2R rows, four columns to a slot
shared vec4 cb_rows_e[160];

// The blurs of the four pixels (4 lx .. 4 lx + 3, ly) of invocation li < 64 of the 16 x 16 tile;
// the other invocations return false once the rows are summed.
bool cap_blur(ivec2 size, out vec4 c, out vec4 e) {
  int R = clamp(FIXED_R, 0, 12);
  bool two = FIXED_TWO != 0;
  int m = 2 * R + 1;
  int n = 16 + 2 * R;
  ivec2 corner = ivec2(gl_WorkGroupID.xy) * 16 - ivec2(R);
  int li = int(gl_LocalInvocationIndex);
  int xm = size.x - 1;
  for (int q = li; q < n * 4; q += 256) {
    int ry = q / 4;
    int x = corner.x + 4 * (q - ry * 4);
    int y = clamp(corner.y + ry, 0, size.y - 1);
    vec4 a = vec4(texelFetch(src, ivec2(clamp(x, 0, xm), y), 0).x,
                  texelFetch(src, ivec2(clamp(x + 1, 0, xm), y), 0).x,
                  texelFetch(src, ivec2(clamp(x + 2, 0, xm), y), 0).x,
                  texelFetch(src, ivec2(clamp(x + 3, 0, xm), y), 0).x);
    vec4 sc = vec4(0.0);
    vec4 se = vec4(0.0);
    for (int j = 0;; ++j) {
      sc += k[j] * a;
      if (two) se += k[m + j] * a;
      if (j == 2 * R) break;
      a = vec4(a.yzw, texelFetch(src, ivec2(clamp(x + j + 4, 0, xm), y), 0).x);
    }
    cb_rows_c[q] = sc;
    if (two) cb_rows_e[q] = se;
  }
  barrier();
  c = vec4(0.0);
  e = vec4(0.0);
  if (li >= 64) return false;
  int ly = li / 4;
  int lx = li - ly * 4;
  for (int j = 0; j < m; ++j) {
    c += k[j] * cb_rows_c[(ly + j) * 4 + lx];
    if (two) e += k[m + j] * cb_rows_e[(ly + j) * 4 + lx];
  }
  if (!two) e = c;
  return true;
}
#endif
