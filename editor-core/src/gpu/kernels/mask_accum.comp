// One mask's coverage times its four scaled control offsets, added to a control plane
// (rawmask::local_at). prm: first, then the four values.
layout(set = 0, binding = 0) uniform texture2D alpha;
layout(set = 0, binding = 1) uniform texture2D prev;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Floats { float prm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec4 before = prm[0] >= 0.5 ? vec4(0.0) : texelFetch(prev, g, 0);
  float a = texelFetch(alpha, g, 0).x;
  imageStore(dst, g, before + a * vec4(prm[1], prm[2], prm[3], prm[4]));
}
