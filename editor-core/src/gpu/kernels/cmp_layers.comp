// Up to eight plain layers (no mask, clip or alpha plane) over the backdrop in one pass, bottom
// first, each by its own blend mode and opacity. Every layer goes through the same
// blend_composite as "cmp_over", on the backdrop the layer below left in registers instead of
// one written to a frame texture and read back, so the result is the same float for float.
// A pipeline is made per stack of blend modes: a CPU device would otherwise run all 26 modes'
// code for every layer and texel.
layout(set = 0, binding = 0) uniform texture2D dst;
layout(set = 0, binding = 1) uniform texture2D src0;
layout(set = 0, binding = 2) uniform texture2D src1;
layout(set = 0, binding = 3) uniform texture2D src2;
layout(set = 0, binding = 4) uniform texture2D src3;
layout(set = 0, binding = 5) uniform texture2D src4;
layout(set = 0, binding = 6) uniform texture2D src5;
layout(set = 0, binding = 7) uniform texture2D src6;
layout(set = 0, binding = 8) uniform texture2D src7;
layout(set = 0, binding = 9, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 10, std430) readonly buffer Opacity { float opacity[]; };
layout(set = 0, binding = 11, std430) readonly buffer Win { WinPrm win; };
// How many of the sources are layers, the backdrop kind (BACKDROP_*) and each layer's blend mode.
layout(constant_id = 0) const int LAYERS = 1;
layout(constant_id = 1) const int BACKDROP = 1;
layout(constant_id = 2) const int BLEND0 = 0;
layout(constant_id = 3) const int BLEND1 = 0;
layout(constant_id = 4) const int BLEND2 = 0;
layout(constant_id = 5) const int BLEND3 = 0;
layout(constant_id = 6) const int BLEND4 = 0;
layout(constant_id = 7) const int BLEND5 = 0;
layout(constant_id = 8) const int BLEND6 = 0;
layout(constant_id = 9) const int BLEND7 = 0;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

vec4 layer_texel(texture2D t, ivec2 q) {
  return texelFetch(t, at(q, textureSize(t, 0)), 0);
}

void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  vec4 bd = vec4(0.0);
  if (BACKDROP == BACKDROP_OWN) bd = texelFetch(dst, at(q, textureSize(dst, 0)), 0);
  else if (BACKDROP == BACKDROP_KEPT) bd = texelFetch(dst, q + ivec2(win.kept_x, win.kept_y), 0);
  bd = blend_composite(bd, layer_texel(src0, q), BLEND0, opacity[0]);
  if (LAYERS > 1) bd = blend_composite(bd, layer_texel(src1, q), BLEND1, opacity[1]);
  if (LAYERS > 2) bd = blend_composite(bd, layer_texel(src2, q), BLEND2, opacity[2]);
  if (LAYERS > 3) bd = blend_composite(bd, layer_texel(src3, q), BLEND3, opacity[3]);
  if (LAYERS > 4) bd = blend_composite(bd, layer_texel(src4, q), BLEND4, opacity[4]);
  if (LAYERS > 5) bd = blend_composite(bd, layer_texel(src5, q), BLEND5, opacity[5]);
  if (LAYERS > 6) bd = blend_composite(bd, layer_texel(src6, q), BLEND6, opacity[6]);
  if (LAYERS > 7) bd = blend_composite(bd, layer_texel(src7, q), BLEND7, opacity[7]);
  imageStore(out_, q, bd);
}
