// cap_update with the columns half of the ratio's two Gaussians summed in: the same step from
// the rows' sums (cap_rows) without writing the blurred ratios out and reading them back. Each
// invocation makes four outputs one above the other.
layout(constant_id = 0) const int RC = 1;
layout(constant_id = 1) const int RE = -1;
layout(set = 0, binding = 0) uniform texture2D rows;
layout(set = 0, binding = 1) uniform texture2D est;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { CapUpdatePrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 size = min(min(textureSize(rows, 0), textureSize(est, 0)), imageSize(dst));
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, 4);
  if (any(greaterThanEqual(g, size))) return;
  vec4 rc, re;
  cap_columns(g, size, rc, re);
  for (int n = 0; n < 4; ++n) {
    ivec2 q = g + ivec2(0, n);
    if (q.y >= size.y) break;
    float t = cap_r2(q, prm.left, prm.top, prm.W, prm.H);
    float f = rc[n] + (re[n] - rc[n]) * t;
    imageStore(dst, q, vec4(texelFetch(est, q, 0).x * clamp(f, 0.5, 2.0), 0.0, 0.0, 0.0));
  }
}
