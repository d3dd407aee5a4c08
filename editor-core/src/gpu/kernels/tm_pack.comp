// The tone map's texels: the level, the shift the filter gave it (0 where it is not a number)
// and the two controls' reach.
layout(set = 0, binding = 0) uniform texture2D level;
layout(set = 0, binding = 1) uniform texture2D result;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3) uniform texture2D reach;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, textureSize(level, 0)))) return;
  float v = texelFetch(level, g, 0).x;
  float s = texelFetch(result, g, 0).x - v;
  if (isnan(s)) s = 0.0;
  vec4 r = texelFetch(reach, g, 0);
  imageStore(dst, g, vec4(v, s, r.x, r.y));
}
