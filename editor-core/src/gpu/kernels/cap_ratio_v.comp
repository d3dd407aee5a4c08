// cap_ratio on packed planes (cap_base) with the columns half of the estimate's two Gaussians
// summed in: the same ratios from the rows' sums (cap_rows) without writing the blurred
// estimates out and reading them back. Each invocation makes SPAN texels one above the other.
layout(constant_id = 0) const int RC = 1;
layout(constant_id = 1) const int RE = -1;
layout(constant_id = 2) const int SPAN = 4;
layout(set = 0, binding = 0) uniform texture2D rows;
layout(set = 0, binding = 1) uniform texture2D obs;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { CapRatioPrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 size = min(textureSize(obs, 0), imageSize(dst));
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, SPAN);
  if (any(greaterThanEqual(g, size))) return;
  vec4 bc[8], be[8];
  cap_columns_both(g, size.x, size.y, bc, be);
  for (int n = 0; n < SPAN; ++n) {
    ivec2 q = g + ivec2(0, n);
    if (q.y < size.y) {
      vec4 t = cap_r2_packed(q, prm.left, prm.top, prm.W, prm.H);
      vec4 o = texelFetch(obs, q, 0);
      vec4 b = bc[n] + (be[n] - bc[n]) * t;
      vec4 r = o / max(b, 1e-6);
      vec4 dev = prm.noise * sqrt(max(o / 0.18, 0.05));
      vec4 z = (o - b) / max(prm.damping * dev, 1e-9);
      vec4 u = min(z * z, 1.0);
      imageStore(dst, q, 1.0 + (r - 1.0) * u);
    }
  }
}
