// The observed signal back in linear light (floored, so that ratios stay finite) and its square.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D base;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D base2;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(base)))) return;
  float s = max(texelFetch(src, g, 0).x, 0.0);
  float b = max(s * s, 1e-6);
  imageStore(base, g, vec4(b, 0.0, 0.0, 0.0));
  imageStore(base2, g, vec4(b * b, 0.0, 0.0, 0.0));
}
