// The largest value within r along the row (window shrinking at the edges), of the values
// times sign: sign -1 gives the negated smallest. prm: w, h, r, sign.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { float prm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  int w = int(prm[0]);
  int r = int(prm[2]);
  if (g.x >= w || g.y >= int(prm[1])) return;
  float m = -3.0e38;
  for (int j = max(g.x - r, 0); j <= min(g.x + r + 1, w) - 1; ++j)
    m = max(m, prm[3] * texelFetch(src, ivec2(j, g.y), 0).x);
  imageStore(dst, g, vec4(m, 0.0, 0.0, 0.0));
}
