// One level down a pyramid of reference levels that follows the light most of an area is made
// of rather than its mean: the binomial mean, then two rounds that weigh each tap by how close
// it lies to the current estimate. Where a dark wall meets a bright opening each side keeps its
// own light. prm.range is in stops.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { PyrModePrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  ivec2 last = textureSize(src, 0) - 1;
  float s[25];
  float w[25];
  float a = 0.0;
  float c = 0.0;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      int n = j * 5 + i;
      s[n] = texelFetch(src, clamp(2 * g + ivec2(i - 2, j - 2), ivec2(0), last), 0).x;
      w[n] = B5[i] * B5[j];
      a += w[n] * s[n];
      c += w[n];
    }
  float m = a / c;
  float sr = 0.5 / (prm.range * prm.range);
  for (int round = 0; round < 2; ++round) {
    a = 0.0;
    c = 0.0;
    for (int n = 0; n < 25; ++n) {
      float d = s[n] - m;
      float k = w[n] * exp(-d * d * sr);
      a += k * s[n];
      c += k;
    }
    m = a / max(c, 1e-12);
  }
  imageStore(dst, g, vec4(m, 0.0, 0.0, 0.0));
}
