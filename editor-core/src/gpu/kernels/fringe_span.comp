// How strong the lightness contrast within reach is: the largest smoothed lightness less the
// smallest, eased in between prm.from and prm.to (the FringeSpanPrm block).
layout(set = 0, binding = 0) uniform texture2D hi;
layout(set = 0, binding = 1) uniform texture2D lo;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { FringeSpanPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  float span = texelFetch(hi, g, 0).x + texelFetch(lo, g, 0).x;
  imageStore(dst, g, vec4(sstep(prm.from, prm.to, span), 0.0, 0.0, 0.0));
}
