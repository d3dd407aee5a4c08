// lib_scan4: One-direction means by cumulative sums: a workgroup of 256 covers 256 outputs of one line
// (group x: the tile, group y: the line). It loads the tile's window into workgroup memory,
// turns it into running sums (each invocation its own run, then a doubling scan of the runs'
// totals) and reads each mean as the difference of two sums. No sum spans more than 1024 values,
// so r is at most 384. The kernel binds prm (w, h, r), defines SCAN_ROWS (1: along rows) and
// SCAN_EXT (1: extended mean, the edge value outside; 0: shrinking, zero outside), scan_load
// (called only for positions inside) and scan_store.
// Compiled only into the kernels that define SCAN_ROWS.
#ifdef SCAN_ROWS
shared vec4 sc_buf[1024];
shared vec4 sc_tot[256];

void main() {
  // Never past the textures, whatever the block says.
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int r = clamp(int(prm.r), 0, 384);
  int li = int(gl_LocalInvocationID.x);
  int tile = int(gl_WorkGroupID.x) * 256;
  int line = int(gl_WorkGroupID.y);
#if SCAN_ROWS
  int len = size.x;
  int lines = size.y;
#else
  int len = size.y;
  int lines = size.x;
#endif
  // The whole workgroup leaves together, before any barrier.
  if (line >= lines) return;
  int n = min(256 + 2 * r, 1024);
  int start = tile - r;
  for (int k = li; k < n; k += 256) {
    int t = start + k;
    vec4 v = vec4(0.0);
#if SCAN_EXT
    t = clamp(t, 0, len - 1);
    v = scan_load(SCAN_ROWS == 1 ? ivec2(t, line) : ivec2(line, t));
#else
    if (t >= 0 && t < len) v = scan_load(SCAN_ROWS == 1 ? ivec2(t, line) : ivec2(line, t));
#endif
    sc_buf[k] = v;
  }
  barrier();
  int per = (n + 255) / 256;
  int a = li * per;
  int b = min(a + per, n);
  vec4 run = vec4(0.0);
  for (int k = a; k < b; ++k) {
    run += sc_buf[k];
    sc_buf[k] = run;
  }
  sc_tot[li] = run;
  barrier();
  for (int off = 1; off < 256; off *= 2) {
    vec4 add = li >= off ? sc_tot[li - off] : vec4(0.0);
    barrier();
    sc_tot[li] += add;
    barrier();
  }
  vec4 before = li > 0 ? sc_tot[li - 1] : vec4(0.0);
  for (int k = a; k < b; ++k) sc_buf[k] += before;
  barrier();
  int p = tile + li;
  if (p >= len) return;
  vec4 s = sc_buf[li + 2 * r] - (li > 0 ? sc_buf[li - 1] : vec4(0.0));
#if SCAN_EXT
  float count = float(2 * r + 1);
#else
  float count = float(min(p + r + 1, len) - max(p - r, 0));
#endif
  scan_store(SCAN_ROWS == 1 ? ivec2(p, line) : ivec2(line, p), s / count);
}
#endif
