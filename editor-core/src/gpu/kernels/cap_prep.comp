// The luminance to deconvolve, in square-root light where the noise is even.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  imageStore(dst, g, vec4(sqrt(max(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.0)), 0.0, 0.0, 0.0));
}
