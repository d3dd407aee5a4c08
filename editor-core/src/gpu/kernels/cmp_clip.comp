// A clipping base split in two: its colours made opaque (buf) and its alpha times its mask
// (alpha). prm: ClipPrm.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D mask;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D buf;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D alpha;
layout(set = 0, binding = 4, std430) readonly buffer Prm { ClipPrm prm; };
layout(set = 0, binding = 5, std430) readonly buffer Win { WinPrm win; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(buf)))) return;
  vec4 s = texelFetch(src, at(q, textureSize(src, 0)), 0);
  float a = s.a;
  if ((prm.flags & CLIP_BASE_MASK) != 0u) a *= texelFetch(mask, at(q, textureSize(mask, 0)), 0).r;
  imageStore(buf, q, vec4(s.rgb, 1.0));
  imageStore(alpha, q, vec4(a, 0.0, 0.0, 0.0));
}
