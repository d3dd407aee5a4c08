// The guided filter of three inputs from both packs' means, for radii beyond the cumulative
// sums' reach (lib_guided).
layout(set = 0, binding = 0) uniform texture2D ma;
layout(set = 0, binding = 1) uniform texture2D mb;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D oa;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D ob;
layout(set = 0, binding = 4, std430) readonly buffer Prm { EpsPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(oa))) || any(greaterThanEqual(g, textureSize(ma, 0)))) return;
  vec4 a, b;
  guided3_models(texelFetch(ma, g, 0), texelFetch(mb, g, 0), prm.eps, a, b);
  imageStore(oa, g, a);
  imageStore(ob, g, b);
}
