// One layer over the backdrop by its blend mode, opacity and coverage (prm: OverPrm).
layout(set = 0, binding = 0) uniform texture2D dst;
layout(set = 0, binding = 1) uniform texture2D src;
layout(set = 0, binding = 2) uniform texture2D mask;
layout(set = 0, binding = 3) uniform texture2D balpha;
layout(set = 0, binding = 4) uniform texture2D bmask;
layout(set = 0, binding = 5) uniform texture2D aplane;
layout(set = 0, binding = 6, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 7, std430) readonly buffer Prm { OverPrm prm; };
layout(set = 0, binding = 8, std430) readonly buffer Win { WinPrm win; };
// A pipeline made for one blend mode, one set of flags or one backdrop kind has them fixed here;
// -1 reads them from prm and win. A CPU device runs every branch for every texel, so fixing them
// drops the code of the other modes and the reads the flags leave out.
layout(constant_id = 0) const int FIXED_BLEND = -1;
layout(constant_id = 1) const int FIXED_FLAGS = -1;
layout(constant_id = 2) const int FIXED_BACKDROP = -1;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  uint flags = FIXED_FLAGS >= 0 ? uint(FIXED_FLAGS) : prm.flags;
  int blend = FIXED_BLEND >= 0 ? FIXED_BLEND : prm.blend;
  int backdrop = FIXED_BACKDROP >= 0 ? FIXED_BACKDROP : win.backdrop;
  vec4 bd = vec4(0.0);
  if (backdrop == BACKDROP_OWN) bd = texelFetch(dst, at(q, textureSize(dst, 0)), 0);
  else if (backdrop == BACKDROP_KEPT) bd = texelFetch(dst, q + ivec2(win.kept_x, win.kept_y), 0);
  vec4 s = texelFetch(src, at(q, textureSize(src, 0)), 0);
  if ((flags & OVER_ALPHA_PLANE) != 0u) s.a = texelFetch(aplane, at(q, textureSize(aplane, 0)), 0).r;
  float coverage = 1.0;
  if ((flags & COVER_OWN_MASK) != 0u) coverage *= texelFetch(mask, at(q, textureSize(mask, 0)), 0).r;
  if ((flags & COVER_BASE_ALPHA) != 0u) coverage *= texelFetch(balpha, at(q, textureSize(balpha, 0)), 0).a;
  if ((flags & COVER_BASE_MASK) != 0u) coverage *= texelFetch(bmask, at(q, textureSize(bmask, 0)), 0).r;
  float amount = prm.opacity * coverage;
  vec4 o;
  if ((flags & OVER_PASS_THROUGH) != 0u) o = blend_mix_premultiplied(bd, s, amount);
  else o = blend_composite(bd, s, blend, amount);
  imageStore(out_, q, o);
}
