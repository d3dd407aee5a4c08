// cap_update on packed planes (cap_base) with the columns half of the ratio's two Gaussians
// summed in: the same step from the rows' sums (cap_rows) without writing the blurred ratios
// out and reading them back. Each invocation makes SPAN texels one above the other.
layout(constant_id = 0) const int RC = 1;
layout(constant_id = 1) const int RE = -1;
layout(constant_id = 2) const int SPAN = 4;
layout(set = 0, binding = 0) uniform texture2D rows;
layout(set = 0, binding = 1) uniform texture2D est;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { CapUpdatePrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 size = min(textureSize(est, 0), imageSize(dst));
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, SPAN);
  if (any(greaterThanEqual(g, size))) return;
  vec4 rc[8], re[8];
  cap_columns_both(g, size.x, size.y, rc, re);
  for (int n = 0; n < SPAN; ++n) {
    ivec2 q = g + ivec2(0, n);
    if (q.y < size.y) {
      vec4 t = cap_r2_packed(q, prm.left, prm.top, prm.W, prm.H);
      vec4 f = rc[n] + (re[n] - rc[n]) * t;
      imageStore(dst, q, texelFetch(est, q, 0) * clamp(f, 0.5, 2.0));
    }
  }
}
