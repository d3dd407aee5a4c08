// The stops of each pixel's strongest channel from a grey of 0.082, black floored.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { StopsPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst))) || any(greaterThanEqual(g, textureSize(src, 0)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  imageStore(dst, g, vec4(log2(max(max3(c), prm.lowest)) - prm.grey, 0.0, 0.0, 0.0));
}
