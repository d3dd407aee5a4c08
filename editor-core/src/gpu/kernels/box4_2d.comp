// The shrinking square mean of four channels for radii up to 8 in two passes (lib_box2d): with
// BOX2D_ROWS set, the row sums of src; otherwise the column pass over such row sums.
#define BOX2D_KERNEL 1
#define BOX2D_ROWS_TOO 1
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ScanPrm prm; };
layout(constant_id = 0) const int BOX2D_ROWS = 0;
vec4 box_rows_load(ivec2 p) { return texelFetch(src, p, 0); }
ivec2 box2d_size() { return min(textureSize(src, 0), imageSize(dst)); }
vec4 box2d_load(ivec2 p) { return texelFetch(src, p, 0); }
void box2d_store(ivec2 p, vec4 m) { imageStore(dst, p, m); }
//@code
layout(local_size_x = 16, local_size_y = 16) in;
