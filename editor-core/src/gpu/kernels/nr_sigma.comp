// Per-pixel noise deviation in perceptual units. It averages the nr_gain pack over 5 x 5
// (lib_box2d's vertical pass on nr_gain's horizontal sums, using each mean right away). Where the
// decoded luminance varies, the gain is the regression slope of light against it, because a tone
// curve scales noise by its slope rather than by its ratio; on flat areas the plain ratio is used.
// The perceptual curve's slope is the final factor.
#define BOX2D_KERNEL 1
// Always the 5 x 5 mean (SIGMA_MEAN_RADIUS).
#define BOX2D_RADIUS 2
layout(set = 0, binding = 0) uniform texture2D rows;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Sigma { NrSigmaPrm sp; };
layout(set = 0, binding = 3, std430) readonly buffer Prm { ScanPrm prm; };
// The deviation's parameters, read once per invocation (lib_box2d's box2d_begin).
#define BOX2D_BEGIN 1
NrSigmaPrm S;
void box2d_begin() { S = sp; }
ivec2 box2d_size() { return min(textureSize(rows, 0), imageSize(dst)); }
vec4 box2d_load(ivec2 p) { return texelFetch(rows, p, 0); }
void box2d_store(ivec2 p, vec4 m) {
  float y = max(m.x, 1e-5);
  float x = max(m.y, 1e-6);
  float vx = m.z - m.y * m.y;
  float gain = y / x;
  if (vx > 1e-10 * x * x) gain = (m.w - m.y * m.x) / vx;
  gain = clamp(gain, 1.0 / 64.0, 64.0);
  float s = S.dev * sqrt((x + S.floor) / (0.18 + S.floor)) * gain / 2.2 *
            powp(y, 1.0 / 2.2 - 1.0) * S.fine;
  imageStore(dst, p, vec4(s, 0.0, 0.0, 0.0));
}
//@code
layout(local_size_x = 16, local_size_y = 16) in;
