// The rows half of a Richardson-Lucy step's two Gaussians, the centre's and the corners', from
// one read of the plane: .x the centre's sum, .y the corners' (0 when one blur serves both).
// Each sum runs in the CPU filter's order, so with cap_ratio_v or cap_update_v after it the
// results equal the Gaussian passes'. The radii are fixed into the pipeline, so a CPU device
// runs the loops unrolled, weights at constant places. Each invocation makes four neighbouring
// outputs of a row, sliding a window of four texels along them, one fetch per place.
layout(constant_id = 0) const int RC = 1;   // the centre's radius
layout(constant_id = 1) const int RE = -1;  // the corners' radius; -1: one blur
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 size = min(textureSize(src, 0), imageSize(dst));
  const ivec2 step = ivec2(1, 0);
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(4, 1);
  if (any(greaterThanEqual(g, size))) return;
  const int R = max(RC, RE);
  ivec2 hi = size - 1;
  ivec2 p = g - R * step;
  vec4 a = vec4(texelFetch(src, clamp(p, ivec2(0), hi), 0).x,
                texelFetch(src, clamp(p + step, ivec2(0), hi), 0).x,
                texelFetch(src, clamp(p + 2 * step, ivec2(0), hi), 0).x,
                texelFetch(src, clamp(p + 3 * step, ivec2(0), hi), 0).x);
  vec4 sc = vec4(0.0);
  vec4 se = vec4(0.0);
  for (int j = 0;; ++j) {
    if (j >= R - RC && j <= R + RC) sc += k[j - (R - RC)] * a;
    if (RE >= 0 && j >= R - RE && j <= R + RE) se += k[2 * RC + 1 + j - (R - RE)] * a;
    if (j == 2 * R) break;
    a = vec4(a.yzw, texelFetch(src, clamp(p + (j + 4) * step, ivec2(0), hi), 0).x);
  }
  imageStore(dst, g, vec4(sc.x, se.x, 0.0, 0.0));
  if (g.x + 1 < size.x) imageStore(dst, g + step, vec4(sc.y, se.y, 0.0, 0.0));
  if (g.x + 2 < size.x) imageStore(dst, g + 2 * step, vec4(sc.z, se.z, 0.0, 0.0));
  if (g.x + 3 < size.x) imageStore(dst, g + 3 * step, vec4(sc.w, se.w, 0.0, 0.0));
}
