// The largest value within r along the row (window shrinking at the edges), of the values
// times sign: sign -1 gives the negated smallest. The parameters are the FringeMaxHPrm block.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { FringeMaxHPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  int w = int(prm.w);
  int r = int(prm.r);
  if (g.x >= w || g.y >= int(prm.h)) return;
  float m = -3.0e38;
  for (int j = max(g.x - r, 0); j <= min(g.x + r + 1, w) - 1; ++j)
    m = max(m, prm.sign * texelFetch(src, ivec2(j, g.y), 0).x);
  imageStore(dst, g, vec4(m, 0.0, 0.0, 0.0));
}
