// The products the guided filter averages: (i, p, i p, i i) from the first channels of the
// guide and of the input.
layout(set = 0, binding = 0) uniform texture2D guide;
layout(set = 0, binding = 1) uniform texture2D inp;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  if (any(greaterThanEqual(g, textureSize(guide, 0))) || any(greaterThanEqual(g, textureSize(inp, 0)))) return;
  float i = texelFetch(guide, g, 0).x;
  float p = texelFetch(inp, g, 0).x;
  imageStore(dst, g, vec4(i, p, i * p, i * i));
}
