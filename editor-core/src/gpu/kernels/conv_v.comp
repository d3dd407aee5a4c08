// The columns half of a separable convolution (2r + 1 weights, r <= 12, edges extended, each sum
// in the CPU filter's order), conv_h the rows half. A CPU device runs a one-pass form with
// workgroup memory and a barrier at about twice the cost of these two plain passes, so the
// Gaussian takes them. Each invocation makes four outputs one above
// the other, sliding a window of four texels along them, one fetch per weight.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ScanPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int r = clamp(int(prm.r), 0, 12);
  const ivec2 step = ivec2(0, 1);
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * (ivec2(1) + 3 * step);
  if (any(greaterThanEqual(g, size))) return;
  ivec2 hi = size - 1;
  ivec2 p = g - r * step;
  vec4 a = vec4(texelFetch(src, clamp(p, ivec2(0), hi), 0).x,
                texelFetch(src, clamp(p + step, ivec2(0), hi), 0).x,
                texelFetch(src, clamp(p + 2 * step, ivec2(0), hi), 0).x,
                texelFetch(src, clamp(p + 3 * step, ivec2(0), hi), 0).x);
  vec4 s = vec4(0.0);
  for (int j = 0;; ++j) {
    s += k[j] * a;
    if (j == 2 * r) break;
    a = vec4(a.yzw, texelFetch(src, clamp(p + (j + 4) * step, ivec2(0), hi), 0).x);
  }
  imageStore(dst, g, vec4(s.x, 0.0, 0.0, 0.0));
  if (all(lessThan(g + step, size))) imageStore(dst, g + step, vec4(s.y, 0.0, 0.0, 0.0));
  if (all(lessThan(g + 2 * step, size))) imageStore(dst, g + 2 * step, vec4(s.z, 0.0, 0.0, 0.0));
  if (all(lessThan(g + 3 * step, size))) imageStore(dst, g + 3 * step, vec4(s.w, 0.0, 0.0, 0.0));
}
