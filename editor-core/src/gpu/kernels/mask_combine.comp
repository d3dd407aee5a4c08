// A brush part joined to what the mask's parts before it left (rawmask::coverage).
// The parameters are the MaskCombinePrm block.
layout(set = 0, binding = 0) uniform texture2D before;
layout(set = 0, binding = 1) uniform texture2D part;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { MaskCombinePrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  // A refined brush may stray past 0..1.
  float k = clamp(texelFetch(part, g, 0).x, 0.0, 1.0);
  if (prm.invert > 0.5) k = 1.0 - k;
  float v;
  if (prm.first > 0.5) {
    v = k;
  } else {
    v = texelFetch(before, g, 0).x;
    if (prm.mode < 0.5)
      v = max(v, k);
    else if (prm.mode < 1.5)
      v = v * (1.0 - k);
    else
      v = v * k;
  }
  imageStore(dst, g, vec4(v * prm.amount, 0.0, 0.0, 0.0));
}
