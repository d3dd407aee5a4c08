// The noise's deviation in perceptual units at each pixel, from the 5 x 5 mean of the nr_gain
// pack. The gain is the regression slope of the light on the decoded luminance where that
// varies (noise passes through tone curves with their slope, not their ratio), else the plain
// ratio; the last factor is the slope of the perceptual curve.
layout(set = 0, binding = 0) uniform texture2D mean;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { NrSigmaPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec4 m = texelFetch(mean, g, 0);
  float y = max(m.x, 1e-5);
  float x = max(m.y, 1e-6);
  float vx = m.z - m.y * m.y;
  float gain = y / x;
  if (vx > 1e-10 * x * x) gain = (m.w - m.y * m.x) / vx;
  gain = clamp(gain, 1.0 / 64.0, 64.0);
  float s = prm.dev * sqrt((x + prm.floor) / (0.18 + prm.floor)) * gain / 2.2 *
            powp(y, 1.0 / 2.2 - 1.0) * prm.fine;
  imageStore(dst, g, vec4(s, 0.0, 0.0, 0.0));
}
