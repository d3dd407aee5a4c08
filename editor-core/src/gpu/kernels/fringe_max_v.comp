// The largest value within r along the column (window shrinking at the edges); the row pass
// has applied the sign already. The parameters are the FringeMaxVPrm block.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { FringeMaxVPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  int h = int(prm.h);
  int r = int(prm.r);
  if (g.x >= int(prm.w) || g.y >= h) return;
  float m = -3.0e38;
  for (int j = max(g.y - r, 0); j <= min(g.y + r + 1, h) - 1; ++j)
    m = max(m, texelFetch(src, ivec2(g.x, j), 0).x);
  imageStore(dst, g, vec4(m, 0.0, 0.0, 0.0));
}
