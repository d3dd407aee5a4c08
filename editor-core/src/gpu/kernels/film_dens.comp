// The three layers' densities from their joined exposures, coverage in alpha.
layout(set = 0, binding = 0) uniform texture2D e0;
layout(set = 0, binding = 1) uniform texture2D e1;
layout(set = 0, binding = 2) uniform texture2D e2;
layout(set = 0, binding = 3) uniform texture2D e;
layout(set = 0, binding = 4, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 5, std430) readonly buffer Flm { float flm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  vec3 x = vec3(texelFetch(e0, q, 0).x, texelFetch(e1, q, 0).x, texelFetch(e2, q, 0).x);
  imageStore(out_, q, vec4(fl_densities(x), texelFetch(e, q, 0).a));
}
