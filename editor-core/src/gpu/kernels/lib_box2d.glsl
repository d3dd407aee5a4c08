// lib_box2d: Square shrinking means of radius r <= 8 in one pass through workgroup memory. A 16 x 16
// workgroup loads the (16 + 2r)^2 values around its tile (zero outside the image, so only
// pixels inside count), sums rows, then columns, and divides by the pixels inside the window.
// The kernel binds prm (with w, h, r) and defines box2d_load (called only for pixels inside)
// and box2d_store.
// Compiled only into the kernels that define BOX2D_KERNEL.
#ifdef BOX2D_KERNEL
shared vec4 b2_tile[1024];  // rows of 32 slots
shared vec4 b2_rows[512];   // 16 row sums per loaded row

void main() {
  // Never past the textures, whatever the block says.
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int w = size.x;
  int h = size.y;
  int r = clamp(int(prm.r), 0, 8);
  int n = 16 + 2 * r;
  ivec2 corner = ivec2(gl_WorkGroupID.xy) * 16 - ivec2(r);
  int li = int(gl_LocalInvocationIndex);
  for (int q = li; q < n * n; q += 256) {
    int ty = q / n;
    int tx = q - ty * n;
    ivec2 p = corner + ivec2(tx, ty);
    vec4 v = vec4(0.0);
    if (p.x >= 0 && p.y >= 0 && p.x < w && p.y < h) v = box2d_load(p);
    b2_tile[ty * 32 + tx] = v;
  }
  barrier();
  // Shared-memory reads are what a CPU device pays most for, so each thread sums four
  // neighbouring row entries (and below four neighbouring column sums) from a window it slides
  // through registers: 2r + 4 reads instead of 4 (2r + 1), every sum in the same order.
  if (li < n * 4) {
    int at = (li / 4) * 32 + (li % 4) * 4;
    vec4 a0 = vec4(0.0), a1 = vec4(0.0), a2 = vec4(0.0), a3 = vec4(0.0);
    vec4 t0 = b2_tile[at], t1 = b2_tile[at + 1], t2 = b2_tile[at + 2];
    for (int j = 0; j <= 2 * r; ++j) {
      vec4 t3 = b2_tile[at + j + 3];
      a0 += t0;
      a1 += t1;
      a2 += t2;
      a3 += t3;
      t0 = t1;
      t1 = t2;
      t2 = t3;
    }
    int o = (li / 4) * 16 + (li % 4) * 4;
    b2_rows[o] = a0;
    b2_rows[o + 1] = a1;
    b2_rows[o + 2] = a2;
    b2_rows[o + 3] = a3;
  }
  barrier();
  ivec2 l = ivec2(gl_LocalInvocationID.xy);
  // The column sums go back into the tile (no longer read), 16 to a row.
  if (l.y < 4) {
    int at = 4 * l.y * 16 + l.x;
    vec4 a0 = vec4(0.0), a1 = vec4(0.0), a2 = vec4(0.0), a3 = vec4(0.0);
    vec4 t0 = b2_rows[at], t1 = b2_rows[at + 16], t2 = b2_rows[at + 32];
    for (int j = 0; j <= 2 * r; ++j) {
      vec4 t3 = b2_rows[at + (j + 3) * 16];
      a0 += t0;
      a1 += t1;
      a2 += t2;
      a3 += t3;
      t0 = t1;
      t1 = t2;
      t2 = t3;
    }
    b2_tile[at] = a0;
    b2_tile[at + 16] = a1;
    b2_tile[at + 32] = a2;
    b2_tile[at + 48] = a3;
  }
  barrier();
  ivec2 g = ivec2(gl_WorkGroupID.xy) * 16 + l;
  if (g.x >= w || g.y >= h) return;
  vec4 s = b2_tile[l.y * 16 + l.x];
  float count = float((min(g.x + r + 1, w) - max(g.x - r, 0)) * (min(g.y + r + 1, h) - max(g.y - r, 0)));
  box2d_store(g, s / count);
}
#endif
