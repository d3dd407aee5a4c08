// One level up a Laplacian pyramid: the coarser plane brought up to this level's size, plus
// this level's coefficients when prm.add is above 0.5.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D plus;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { PyrUpPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  float v = bring_up1(src, g);
  if (prm.add > 0.5) v += texelFetch(plus, g, 0).x;
  imageStore(dst, g, vec4(v, 0.0, 0.0, 0.0));
}
