// The level of each pixel in stops for the tone curve: the luminance of a monochrome develop,
// else the norm that leans to the strongest channel; black floored.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { LevelPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst))) || any(greaterThanEqual(g, textureSize(src, 0)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  float v = prm.mono > 0.5 ? dot(LUMA, c) : norm_of(c);
  imageStore(dst, g, vec4(log2(max(v, prm.lowest)), 0.0, 0.0, 0.0));
}
