// A separable convolution of one plane with 2r + 1 weights (r <= 12), edges extended: rows
// first, then columns, in the CPU filter's order, through workgroup memory.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ScanPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
const int T = 16;
const int S = 40;
shared float tile[1600];
shared float rows[640];
void main() {
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int r = clamp(int(prm.r), 0, 12);
  int n = T + 2 * r;
  ivec2 corner = ivec2(gl_WorkGroupID.xy) * T - ivec2(r);
  int li = int(gl_LocalInvocationIndex);
  for (int q = li; q < n * n; q += 256) {
    int ty = q / n;
    int tx = q - ty * n;
    ivec2 p = clamp(corner + ivec2(tx, ty), ivec2(0), size - 1);
    tile[ty * S + tx] = texelFetch(src, p, 0).x;
  }
  barrier();
  // Shared-memory reads are what a CPU device pays most for, so each thread sums four
  // neighbouring row entries (and below four neighbouring outputs of a column) from a window it
  // slides through registers: 2r + 4 reads instead of 4 (2r + 1), every sum in the same order.
  if (li < n * 4) {
    int at = (li / 4) * S + (li % 4) * 4;
    float a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    float t0 = tile[at], t1 = tile[at + 1], t2 = tile[at + 2];
    for (int j = 0; j <= 2 * r; ++j) {
      float kj = k[j];
      float t3 = tile[at + j + 3];
      a0 += kj * t0;
      a1 += kj * t1;
      a2 += kj * t2;
      a3 += kj * t3;
      t0 = t1;
      t1 = t2;
      t2 = t3;
    }
    int o = (li / 4) * T + (li % 4) * 4;
    rows[o] = a0;
    rows[o + 1] = a1;
    rows[o + 2] = a2;
    rows[o + 3] = a3;
  }
  barrier();
  ivec2 l = ivec2(gl_LocalInvocationID.xy);
  if (l.y >= 4) return;
  int at = 4 * l.y * T + l.x;
  float a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  float t0 = rows[at], t1 = rows[at + T], t2 = rows[at + 2 * T];
  for (int j = 0; j <= 2 * r; ++j) {
    float kj = k[j];
    float t3 = rows[at + (j + 3) * T];
    a0 += kj * t0;
    a1 += kj * t1;
    a2 += kj * t2;
    a3 += kj * t3;
    t0 = t1;
    t1 = t2;
    t2 = t3;
  }
  ivec2 g = ivec2(gl_WorkGroupID.xy) * T + ivec2(l.x, 4 * l.y);
  vec4 a = vec4(a0, a1, a2, a3);
  for (int i = 0; i < 4; ++i)
    if (all(lessThan(g + ivec2(0, i), size))) imageStore(dst, g + ivec2(0, i), vec4(a[i], 0.0, 0.0, 0.0));
}
