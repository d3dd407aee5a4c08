// A 3 x 3 matrix on the light's colour; the fourth channel comes from `alpha`, the light as it
// came into the early noise step.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D alpha;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { NrMatrixPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  imageStore(dst, g, vec4(mat9(prm.m, c), texelFetch(alpha, g, 0).a));
}
