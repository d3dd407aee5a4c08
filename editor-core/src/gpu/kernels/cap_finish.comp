// The deconvolved signal onto the colour: held near the local range of the signal, the fine
// detail the signal left out added back, and applied only where the local contrast rises above
// the noise, by the ratio of new to old luminance.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D obs;
layout(set = 0, binding = 2) uniform texture2D est;
layout(set = 0, binding = 3) uniform texture2D m1;
layout(set = 0, binding = 4) uniform texture2D m2;
layout(set = 0, binding = 5, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 6, std430) readonly buffer Prm { CapFinishPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(dst);
  if (any(greaterThanEqual(g, size))) return;
  float lo = 3.0e38;
  float hi = -3.0e38;
  for (int j = max(g.y - 1, 0); j <= min(g.y + 1, size.y - 1); ++j)
    for (int i = max(g.x - 1, 0); i <= min(g.x + 1, size.x - 1); ++i) {
      float v = texelFetch(obs, ivec2(i, j), 0).x;
      lo = min(lo, v);
      hi = max(hi, v);
    }
  float o = texelFetch(obs, g, 0).x;
  float m = prm.overshoot * (hi - lo);
  float sharp = clamp(texelFetch(est, g, 0).x, lo - m, hi + m);
  vec4 c = texelFetch(src, g, 0);
  float y = 0.25 * c.r + 0.5 * c.g + 0.25 * c.b;
  float outv = max(sharp + (y - o), 0.0);
  float a = texelFetch(m1, g, 0).x;
  float sd = sqrt(max(texelFetch(m2, g, 0).x - a * a, 0.0));
  float nd = prm.noise * sqrt(max(y, 1e-4) / 0.18);
  float w = clamp((sd / (prm.mask * nd) - 0.5) * 2.0, 0.0, 1.0);
  float ny = max(y + prm.amount * w * (outv - y), 0.0);
  vec3 rgb = y > 1e-6 ? c.rgb * (ny / y) : c.rgb;
  imageStore(dst, g, vec4(rgb, c.a));
}
