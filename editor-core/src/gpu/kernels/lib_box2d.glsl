// lib_box2d: Square shrinking means of radius r <= 8 in one pass. A 16 x 16 workgroup sums the
// 16 + 2r rows around its tile (zero outside the image, so only pixels inside count) into
// workgroup memory, then each invocation sums its column of row sums and divides by the pixels
// inside the window.
// The kernel binds prm (with w, h, r) and defines box2d_load (called only for pixels inside)
// and box2d_store.
// Compiled only into the kernels that define BOX2D_KERNEL.
#ifdef BOX2D_KERNEL
shared vec4 b2_rows[512];  // 16 row sums per row around the tile

vec4 b2_at(ivec2 p, int w, int h) {
  vec4 v = vec4(0.0);
  if (p.x >= 0 && p.y >= 0 && p.x < w && p.y < h) v = box2d_load(p);
  return v;
}

void main() {
  // Never past the textures, whatever the block says.
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int w = size.x;
  int h = size.y;
  int r = clamp(int(prm.r), 0, 8);
  int n = 16 + 2 * r;
  ivec2 corner = ivec2(gl_WorkGroupID.xy) * 16 - ivec2(r);
  int li = int(gl_LocalInvocationIndex);
  // A CPU device reads workgroup memory lane by lane, far slower than a texel fetch, so the rows
  // are summed straight from the texture rather than from a staged tile: each thread takes four
  // neighbouring sums of one row and slides a window of values along it, one load per step,
  // every sum in the order of one sum alone.
  for (int q = li; q < n * 4; q += 256) {
    int ry = q / 4;
    int cx = 4 * (q - ry * 4);
    ivec2 p = corner + ivec2(cx, ry);
    vec4 t0 = b2_at(p, w, h), t1 = b2_at(p + ivec2(1, 0), w, h);
    vec4 t2 = b2_at(p + ivec2(2, 0), w, h);
    vec4 s0 = vec4(0.0), s1 = vec4(0.0), s2 = vec4(0.0), s3 = vec4(0.0);
    for (int j = 0; j <= 2 * r; ++j) {
      vec4 t3 = b2_at(p + ivec2(j + 3, 0), w, h);
      s0 += t0;
      s1 += t1;
      s2 += t2;
      s3 += t3;
      t0 = t1;
      t1 = t2;
      t2 = t3;
    }
    int at = ry * 16 + cx;
    b2_rows[at] = s0;
    b2_rows[at + 1] = s1;
    b2_rows[at + 2] = s2;
    b2_rows[at + 3] = s3;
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
