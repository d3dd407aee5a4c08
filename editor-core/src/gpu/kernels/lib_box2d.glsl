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
  // Each workgroup-memory read is costly on a CPU device, where it runs lane by lane, so each
  // thread sums two neighbouring row entries from a window it slides through registers
  // (2r + 2 reads instead of 2 (2r + 1)), every sum in the same order as one entry alone.
  for (int q = 2 * li; q < n * 16; q += 512) {
    int ry = q / 16;
    int at = ry * 32 + q - ry * 16;
    vec4 a0 = vec4(0.0), a1 = vec4(0.0);
    vec4 t0 = b2_tile[at];
    for (int j = 0; j <= 2 * r; ++j) {
      vec4 t1 = b2_tile[at + j + 1];
      a0 += t0;
      a1 += t1;
      t0 = t1;
    }
    b2_rows[q] = a0;
    b2_rows[q + 1] = a1;
  }
  barrier();
  ivec2 l = ivec2(gl_LocalInvocationID.xy);
  ivec2 g = ivec2(gl_WorkGroupID.xy) * 16 + l;
  if (g.x >= w || g.y >= h) return;
  vec4 s = vec4(0.0);
  for (int j = 0; j <= 2 * r; ++j) s += b2_rows[(l.y + j) * 16 + l.x];
  float count = float((min(g.x + r + 1, w) - max(g.x - r, 0)) * (min(g.y + r + 1, h) - max(g.y - r, 0)));
  box2d_store(g, s / count);
}
#endif
