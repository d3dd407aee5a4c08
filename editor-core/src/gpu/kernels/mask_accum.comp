// One mask's coverage times its four scaled control offsets, added to a control plane
// (rawmask::local_at). The parameters are the MaskAccumPrm block.
layout(set = 0, binding = 0) uniform texture2D alpha;
layout(set = 0, binding = 1) uniform texture2D prev;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { MaskAccumPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec4 before = prm.first >= 0.5 ? vec4(0.0) : texelFetch(prev, g, 0);
  float a = texelFetch(alpha, g, 0).x;
  imageStore(dst, g,
             before + a * vec4(prm.offsets[0], prm.offsets[1], prm.offsets[2], prm.offsets[3]));
}
