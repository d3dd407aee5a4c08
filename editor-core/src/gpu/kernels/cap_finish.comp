// The deconvolved signal onto the colour: held near the local range of the signal, the fine
// detail the signal left out added back, and applied only where the local contrast rises above
// the noise, by the ratio of new to old luminance.
//
// With PACKED 0 the signal, the deconvolved signal and the local mean and mean square (rows,
// m2) come as planes. With PACKED 1 the signal and the deconvolved signal come packed as the
// steps leave them (four neighbouring pixels of a row in each texel), rows holds the rows' sums
// of the local Gaussian (radius RC) of the signal (left half) and of its squares (right half;
// cap_rows with SQUARES), whose columns are summed here with the weights k in the CPU filter's
// order, and each invocation makes the four pixels of SPAN texels one above the other.
layout(constant_id = 0) const int PACKED = 0;
layout(constant_id = 1) const int SPAN = 4;  // with PACKED 1, at most 8
layout(constant_id = 2) const int RC = 5;
const int RE = -1;  // the steps' second blur, which the columns library also serves
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D obs;
layout(set = 0, binding = 2) uniform texture2D est;
layout(set = 0, binding = 3) uniform texture2D rows;
layout(set = 0, binding = 4) uniform texture2D m2;
layout(set = 0, binding = 5, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 6, std430) readonly buffer Prm { CapFinishPrm prm; };
layout(set = 0, binding = 7, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  if (PACKED == 0) {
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
    float a = texelFetch(rows, g, 0).x;
    float sd = sqrt(max(texelFetch(m2, g, 0).x - a * a, 0.0));
    float nd = prm.noise * sqrt(max(y, 1e-4) / 0.18);
    float w = clamp((sd / (prm.mask * nd) - 0.5) * 2.0, 0.0, 1.0);
    float ny = max(y + prm.amount * w * (outv - y), 0.0);
    vec3 rgb = y > 1e-6 ? c.rgb * (ny / y) : c.rgb;
    imageStore(dst, g, vec4(rgb, c.a));
    return;
  }
  ivec2 size = imageSize(dst);
  int tw = textureSize(obs, 0).x;
  // The parameters once: a CPU device reads a storage buffer lane by lane.
  CapFinishPrm P = prm;
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, SPAN);
  if (g.x >= tw || g.y >= size.y) return;
  vec4 a[8], a2[8];
  cap_columns(g, g.x, size.y, RC, 0, a);
  cap_columns(g, tw + g.x, size.y, RC, 0, a2);
  // Each row's least and greatest of a pixel and its neighbours in the row; edge pixels
  // repeated, which leaves both as they are. The rows' own texels are kept: those of the
  // outputs' rows are their signal.
  vec4 rlo[10], rhi[10], row[10];
  for (int i = 0; i < SPAN + 2; ++i) {
    int y = clamp(g.y - 1 + i, 0, size.y - 1);
    vec4 c = texelFetch(obs, ivec2(g.x, y), 0);
    row[i] = c;
    float l = g.x > 0 ? texelFetch(obs, ivec2(g.x - 1, y), 0).w : c.x;
    float r = g.x + 1 < tw ? texelFetch(obs, ivec2(g.x + 1, y), 0).x : c.w;
    vec4 left = vec4(l, c.xyz), right = vec4(c.yzw, r);
    rlo[i] = min(min(left, c), right);
    rhi[i] = max(max(left, c), right);
  }
  for (int n = 0; n < SPAN; ++n) {
    ivec2 q = g + ivec2(0, n);
    if (q.y < size.y) {
      vec4 lo = min(min(rlo[n], rlo[n + 1]), rlo[n + 2]);
      vec4 hi = max(max(rhi[n], rhi[n + 1]), rhi[n + 2]);
      vec4 o = row[n + 1];
      vec4 m = P.overshoot * (hi - lo);
      vec4 sharp = clamp(texelFetch(est, q, 0), lo - m, hi + m);
      for (int l = 0; l < 4; ++l) {
        ivec2 p = ivec2(4 * q.x + l, q.y);
        if (p.x < size.x) {
          vec4 c = texelFetch(src, p, 0);
          float y = 0.25 * c.r + 0.5 * c.g + 0.25 * c.b;
          float outv = max(sharp[l] + (y - o[l]), 0.0);
          float sd = sqrt(max(a2[n][l] - a[n][l] * a[n][l], 0.0));
          float nd = P.noise * sqrt(max(y, 1e-4) / 0.18);
          float w = clamp((sd / (P.mask * nd) - 0.5) * 2.0, 0.0, 1.0);
          float ny = max(y + P.amount * w * (outv - y), 0.0);
          vec3 rgb = y > 1e-6 ? c.rgb * (ny / y) : c.rgb;
          imageStore(dst, p, vec4(rgb, c.a));
        }
      }
    }
  }
}
