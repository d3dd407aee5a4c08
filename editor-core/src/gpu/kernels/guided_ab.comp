// The guided filter's model (a, b, 0, 0) of each pixel's means (lib_guided).
layout(set = 0, binding = 0) uniform texture2D means;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { EpsPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst))) || any(greaterThanEqual(g, textureSize(means, 0)))) return;
  imageStore(dst, g, guided_model(texelFetch(means, g, 0), prm.eps));
}
