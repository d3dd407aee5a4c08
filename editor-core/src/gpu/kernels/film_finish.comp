// The film over the backdrop: grain, print or slide of the densities D, from sRGB to the
// document's space and mode, blended by the layer's mode and mixed in by opacity times coverage;
// transparent backdrop pixels and zero coverage keep the backdrop.
layout(set = 0, binding = 0) uniform texture2D dst;
layout(set = 0, binding = 1) uniform texture2D mask;
layout(set = 0, binding = 2) uniform texture2D balpha;
layout(set = 0, binding = 3) uniform texture2D bmask;
layout(set = 0, binding = 4) uniform texture2D dens;
layout(set = 0, binding = 5) uniform texture2D toned;
layout(set = 0, binding = 6, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 7, std430) readonly buffer Prm { FilmFinishPrm prm; };
layout(set = 0, binding = 8, std430) readonly buffer Flm { float flm[]; };
layout(set = 0, binding = 9, std430) readonly buffer Win { WinPrm win; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  uint flags = prm.flags;
  vec4 bd = vec4(0.0);
  if (win.backdrop == BACKDROP_OWN) bd = texelFetch(dst, at(q, textureSize(dst, 0)), 0);
  else if (win.backdrop == BACKDROP_KEPT) bd = texelFetch(dst, q + ivec2(win.kept_x, win.kept_y), 0);
  float coverage = 1.0;
  if ((flags & COVER_OWN_MASK) != 0u) coverage *= texelFetch(mask, at(q, textureSize(mask, 0)), 0).r;
  if ((flags & COVER_BASE_ALPHA) != 0u) coverage *= texelFetch(balpha, at(q, textureSize(balpha, 0)), 0).a;
  if ((flags & COVER_BASE_MASK) != 0u) coverage *= texelFetch(bmask, at(q, textureSize(bmask, 0)), 0).r;
  float amount = prm.opacity * coverage;
  if (bd.a <= 0.0 || amount <= 0.0) {
    imageStore(out_, q, bd);
    return;
  }
  vec3 f = fl_finish(texelFetch(dens, q, 0).rgb, q.x + int(prm.origin_x), q.y + int(prm.origin_y),
                     texelFetch(toned, q, 0).rgb);
  Space doc = sp_read(prm.document);
  if (prm.is_srgb == 0u) f = clamp(sp_convert(sp_read(prm.srgb), doc, clamp(f, 0.0, 1.0)), 0.0, 1.0);
  f = sp_from_rgb(doc, f);
  int m = prm.blend;
  vec3 mixed = m == 0 ? f : blend_mixed(m, bd.rgb, f);
  imageStore(out_, q, vec4(bd.rgb + (mixed - bd.rgb) * amount, bd.a));
}
