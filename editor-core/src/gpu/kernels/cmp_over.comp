// One layer over the backdrop by its blend mode, opacity and coverage. prm: 0 the mode, 1 the
// opacity, 2 the flags (1 own mask, 2 base alpha, 4 base mask, 8 source alpha from the alpha
// plane, 16 mixed as a group passing through).
layout(set = 0, binding = 0) uniform texture2D dst;
layout(set = 0, binding = 1) uniform texture2D src;
layout(set = 0, binding = 2) uniform texture2D mask;
layout(set = 0, binding = 3) uniform texture2D balpha;
layout(set = 0, binding = 4) uniform texture2D bmask;
layout(set = 0, binding = 5) uniform texture2D aplane;
layout(set = 0, binding = 6, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 7, std430) readonly buffer Prm { float prm[]; };
layout(set = 0, binding = 8, std430) readonly buffer Win { int win[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  int flags = int(prm[2]);
  vec4 bd = vec4(0.0);
  if (win[4] == 1) bd = texelFetch(dst, at(q, textureSize(dst, 0)), 0);
  else if (win[4] == 2) bd = texelFetch(dst, q + ivec2(win[5], win[6]), 0);
  vec4 s = texelFetch(src, at(q, textureSize(src, 0)), 0);
  if ((flags & 8) != 0) s.a = texelFetch(aplane, at(q, textureSize(aplane, 0)), 0).r;
  float coverage = 1.0;
  if ((flags & 1) != 0) coverage *= texelFetch(mask, at(q, textureSize(mask, 0)), 0).r;
  if ((flags & 2) != 0) coverage *= texelFetch(balpha, at(q, textureSize(balpha, 0)), 0).a;
  if ((flags & 4) != 0) coverage *= texelFetch(bmask, at(q, textureSize(bmask, 0)), 0).r;
  float amount = prm[1] * coverage;
  vec4 o;
  if ((flags & 16) != 0) o = blend_mix_premultiplied(bd, s, amount);
  else o = blend_composite(bd, s, int(prm[0]), amount);
  imageStore(out_, q, o);
}
