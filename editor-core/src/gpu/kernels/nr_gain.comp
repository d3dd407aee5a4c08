// The pack whose local means give the light's gain since decoding: (v, x, x x, x v) with v the
// light and x the luminance as decoded.
layout(set = 0, binding = 0) uniform texture2D y;
layout(set = 0, binding = 1) uniform texture2D shot;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  float v = from_perceptual(texelFetch(y, g, 0).x);
  float x = texelFetch(shot, g, 0).x;
  imageStore(dst, g, vec4(v, x, x * x, x * v));
}
