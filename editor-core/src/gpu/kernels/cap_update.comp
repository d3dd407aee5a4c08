// One Richardson-Lucy step: the estimate times the blurred ratio, the step held to 0.5 .. 2.
layout(set = 0, binding = 0) uniform texture2D est;
layout(set = 0, binding = 1) uniform texture2D rc;
layout(set = 0, binding = 2) uniform texture2D re;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 4, std430) readonly buffer Prm { CapUpdatePrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  float t = cap_r2(g, prm.left, prm.top, prm.W, prm.H);
  float c = texelFetch(rc, g, 0).x;
  float k = c + (texelFetch(re, g, 0).x - c) * t;
  imageStore(dst, g, vec4(texelFetch(est, g, 0).x * clamp(k, 0.5, 2.0), 0.0, 0.0, 0.0));
}
