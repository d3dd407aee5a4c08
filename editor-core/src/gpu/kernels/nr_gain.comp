// The row sums (lib_box2d) of the pack whose local means give the light's gain since decoding:
// (v, x, x x, x v) with v the light and x the luminance as decoded. The pack is made where it
// is summed, so it never goes through memory; nr_sigma's column pass takes the means.
#define BOX2D_KERNEL 1
#define BOX2D_ROWS_TOO 1
// Always the 5 x 5 mean (SIGMA_MEAN_RADIUS).
#define BOX2D_RADIUS 2
// Each load takes a power of the light: runs of 16 outputs load 1.25 pixels per output where
// runs of 8 load 1.5 (the host's SIGMA_RUN).
#define BOX2D_RUN 16
layout(set = 0, binding = 0) uniform texture2D y;
layout(set = 0, binding = 1) uniform texture2D shot;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { ScanPrm prm; };
const int BOX2D_ROWS = 1;
// lib_box2d's row pass reads src's size; the light and its decoded luminance have the same.
#define src y
vec4 box_rows_load(ivec2 p) {
  float v = from_perceptual(texelFetch(y, p, 0).x);
  float x = texelFetch(shot, p, 0).x;
  return vec4(v, x, x * x, x * v);
}
// The column pass is never taken (BOX2D_ROWS is fixed), but the library expects it defined.
ivec2 box2d_size() { return imageSize(dst); }
vec4 box2d_load(ivec2 p) { return vec4(0.0); }
void box2d_store(ivec2 p, vec4 m) {}
//@code
layout(local_size_x = 16, local_size_y = 16) in;
