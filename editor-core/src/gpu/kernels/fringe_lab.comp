// Oklab of the light (negatives clipped) and its lightness alone, for finding fringes.
// The parameters are the FringeLabPrm block.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D lt;
layout(set = 0, binding = 3, std430) readonly buffer Prm { FringeLabPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  float m[9];
  for (int i = 0; i < 9; ++i) m[i] = prm.to_lms[i];
  vec3 lab = oklab(m, max(texelFetch(src, g, 0).rgb, vec3(0.0)));
  imageStore(dst, g, vec4(lab, 0.0));
  imageStore(lt, g, vec4(lab.x, 0.0, 0.0, 0.0));
}
