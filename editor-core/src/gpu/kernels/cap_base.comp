// The observed signal back in linear light (floored, so that ratios stay finite) packed for the
// deconvolution's steps: four neighbouring pixels of a row in each texel, so that their passes
// load and store a quarter as many texels (lanes past the row's end repeat its last pixel).
// With PLANES 1, for the steps made of separate passes, also the signal and its square as
// planes. Each invocation makes the four pixels of one packed texel.
layout(constant_id = 0) const int PLANES = 1;
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D base;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D base2;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D packed;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(src, 0);
  ivec2 p = ivec2(4 * g.x, g.y);
  if (any(greaterThanEqual(p, size))) return;
  int last = size.x - 1;
  vec4 s = vec4(texelFetch(src, p, 0).x, texelFetch(src, ivec2(min(p.x + 1, last), p.y), 0).x,
                texelFetch(src, ivec2(min(p.x + 2, last), p.y), 0).x,
                texelFetch(src, ivec2(min(p.x + 3, last), p.y), 0).x);
  s = max(s, 0.0);
  vec4 b = max(s * s, 1e-6);
  imageStore(packed, g, b);
  for (int n = 0; n < 4; ++n) {
    if (PLANES != 0 && p.x + n < size.x) {
      imageStore(base, p + ivec2(n, 0), vec4(b[n], 0.0, 0.0, 0.0));
      imageStore(base2, p + ivec2(n, 0), vec4(b[n] * b[n], 0.0, 0.0, 0.0));
    }
  }
}
