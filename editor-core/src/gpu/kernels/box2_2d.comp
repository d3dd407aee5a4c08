// The shrinking square mean of two channels for radii up to 8 in two passes (lib_box2d): with
// BOX2D_ROWS set, the row sums of src's first two channels, or with ROWS_OF_GUIDE too, of the
// first channel and its square (what the self-guided filter's model averages); otherwise the
// column pass over such row sums.
#define BOX2D_KERNEL 1
#define BOX2D_ROWS_TOO 1
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ScanPrm prm; };
layout(constant_id = 0) const int BOX2D_ROWS = 0;
layout(constant_id = 1) const int ROWS_OF_GUIDE = 0;
vec4 box_rows_load(ivec2 p) {
  vec4 t = texelFetch(src, p, 0);
  return ROWS_OF_GUIDE != 0 ? vec4(t.x, t.x * t.x, 0.0, 0.0) : vec4(t.xy, 0.0, 0.0);
}
ivec2 box2d_size() { return min(textureSize(src, 0), imageSize(dst)); }
vec4 box2d_load(ivec2 p) { return vec4(texelFetch(src, p, 0).xy, 0.0, 0.0); }
void box2d_store(ivec2 p, vec4 m) { imageStore(dst, p, vec4(m.xy, 0.0, 0.0)); }
//@code
layout(local_size_x = 16, local_size_y = 16) in;
