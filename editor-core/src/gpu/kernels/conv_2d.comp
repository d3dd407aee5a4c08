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
  // Each workgroup-memory read is costly on a CPU device, where it runs lane by lane, so each
  // thread sums two neighbouring row entries from a window it slides through registers
  // (2r + 2 reads instead of 2 (2r + 1)), every sum in the same order as one entry alone.
  for (int q = 2 * li; q < n * T; q += 512) {
    int ry = q / T;
    int at = ry * S + q - ry * T;
    float a0 = 0.0, a1 = 0.0;
    float t0 = tile[at];
    for (int j = 0; j <= 2 * r; ++j) {
      float kj = k[j];
      float t1 = tile[at + j + 1];
      a0 += kj * t0;
      a1 += kj * t1;
      t0 = t1;
    }
    rows[q] = a0;
    rows[q + 1] = a1;
  }
  barrier();
  ivec2 l = ivec2(gl_LocalInvocationID.xy);
  ivec2 g = ivec2(gl_WorkGroupID.xy) * T + l;
  if (any(greaterThanEqual(g, size))) return;
  float s = 0.0;
  for (int j = 0; j <= 2 * r; ++j) s += k[j] * rows[(l.y + j) * T + l.x];
  imageStore(dst, g, vec4(s, 0.0, 0.0, 0.0));
}
