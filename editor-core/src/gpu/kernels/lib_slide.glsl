// lib_slide: One-direction box means by sliding sums: each invocation writes `seg` consecutive outputs of
// one line, paying the window's first sum once. The kernel defines SLIDE_ROWS (1: along rows,
// 0: along columns) and SLIDE_EXT (1: extended mean, edge pixels repeating, always over 2r + 1;
// 0: shrinking mean over the pixels inside) and binds src, dst and prm (BoxPrm).
// Compiled only into the kernels that define SLIDE_ROWS.
#ifdef SLIDE_ROWS
vec4 slide_at(int line, int p) {
#if SLIDE_ROWS
  return texelFetch(src, ivec2(p, line), 0);
#else
  return texelFetch(src, ivec2(line, p), 0);
#endif
}

void slide_put(int line, int p, vec4 v) {
#if SLIDE_ROWS
  imageStore(dst, ivec2(p, line), v);
#else
  imageStore(dst, ivec2(line, p), v);
#endif
}

void main() {
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int r = int(prm.r);
  int seg = max(int(prm.seg), 1);
  ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
#if SLIDE_ROWS
  int len = size.x;
  int lines = size.y;
  int line = gid.y;
  int x0 = gid.x * seg;
#else
  int len = size.y;
  int lines = size.x;
  int line = gid.x;
  int x0 = gid.y * seg;
#endif
  if (line >= lines || x0 >= len) return;
  vec4 sum = vec4(0.0);
#if SLIDE_EXT
  for (int j = -r; j <= r; ++j) sum += slide_at(line, clamp(x0 + j, 0, len - 1));
  float inv = 1.0 / float(2 * r + 1);
  for (int x = x0; x < min(x0 + seg, len); ++x) {
    slide_put(line, x, sum * inv);
    sum += slide_at(line, min(x + r + 1, len - 1));
    sum -= slide_at(line, max(x - r, 0));
  }
#else
  for (int j = max(x0 - r, 0); j < min(x0 + r + 1, len); ++j) sum += slide_at(line, j);
  for (int x = x0; x < min(x0 + seg, len); ++x) {
    slide_put(line, x, sum / float(min(x + r + 1, len) - max(x - r, 0)));
    if (x + r + 1 < len) sum += slide_at(line, x + r + 1);
    if (x >= r) sum -= slide_at(line, x - r);
  }
#endif
}
#endif
