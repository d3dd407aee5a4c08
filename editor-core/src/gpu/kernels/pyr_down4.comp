// One level down a Gaussian pyramid of four remapped images at once, one per channel.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  ivec2 last = textureSize(src, 0) - 1;
  vec4 s = vec4(0.0);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i)
      s += B5[j] * B5[i] * texelFetch(src, clamp(2 * g + ivec2(i - 2, j - 2), ivec2(0), last), 0);
  imageStore(dst, g, s / 256.0);
}
