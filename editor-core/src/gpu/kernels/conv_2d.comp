// A separable convolution of one plane with 2r + 1 weights (r <= 12), edges extended: rows
// first, then columns, each sum in the CPU filter's order, so the results equal it.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ScanPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
const int T = 16;
// The row sums of the 16 + 2r rows around the tile, four neighbouring columns to a slot.
shared vec4 rows[160];
void main() {
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int r = clamp(int(prm.r), 0, 12);
  int n = T + 2 * r;
  ivec2 corner = ivec2(gl_WorkGroupID.xy) * T - ivec2(r);
  int li = int(gl_LocalInvocationIndex);
  int xm = size.x - 1;
  // A CPU device reads workgroup memory lane by lane, far slower than a texel fetch, so the rows
  // are summed straight from the texture: each thread takes four neighbouring sums of one row
  // and slides a window of four texels along it, one fetch per weight.
  for (int q = li; q < n * 4; q += 256) {
    int ry = q / 4;
    int x = corner.x + 4 * (q - ry * 4);
    int y = clamp(corner.y + ry, 0, size.y - 1);
    vec4 a = vec4(texelFetch(src, ivec2(clamp(x, 0, xm), y), 0).x,
                  texelFetch(src, ivec2(clamp(x + 1, 0, xm), y), 0).x,
                  texelFetch(src, ivec2(clamp(x + 2, 0, xm), y), 0).x,
                  texelFetch(src, ivec2(clamp(x + 3, 0, xm), y), 0).x);
    vec4 s = vec4(0.0);
    for (int j = 0;; ++j) {
      s += k[j] * a;
      if (j == 2 * r) break;
      a = vec4(a.yzw, texelFetch(src, ivec2(clamp(x + j + 4, 0, xm), y), 0).x);
    }
    rows[q] = s;
  }
  barrier();
  // The columns four at a time from whole slots; the other threads have nothing left to do.
  if (li >= 64) return;
  int ly = li / 4;
  int lx = li - ly * 4;
  vec4 s = vec4(0.0);
  for (int j = 0; j <= 2 * r; ++j) s += k[j] * rows[(ly + j) * 4 + lx];
  ivec2 g = ivec2(gl_WorkGroupID.xy) * T + ivec2(4 * lx, ly);
  if (g.y >= size.y) return;
  if (g.x < size.x) imageStore(dst, g, vec4(s.x, 0.0, 0.0, 0.0));
  if (g.x + 1 < size.x) imageStore(dst, g + ivec2(1, 0), vec4(s.y, 0.0, 0.0, 0.0));
  if (g.x + 2 < size.x) imageStore(dst, g + ivec2(2, 0), vec4(s.z, 0.0, 0.0, 0.0));
  if (g.x + 3 < size.x) imageStore(dst, g + ivec2(3, 0), vec4(s.w, 0.0, 0.0, 0.0));
}
