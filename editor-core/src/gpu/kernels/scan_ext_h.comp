// The extended mean along rows by cumulative sums (lib_scan4).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ScanPrm prm; };
#define SCAN_ROWS 1
#define SCAN_EXT 1
#define SCAN_WIDTH 1
vec4 scan_load(ivec2 p) {
  vec4 t = texelFetch(src, p, 0);
  return vec4(t.x, 0.0, 0.0, 0.0);
}
void scan_store(ivec2 p, vec4 m) { imageStore(dst, p, vec4(m.x, 0.0, 0.0, 0.0)); }
//@code
layout(local_size_x = 256, local_size_y = 1) in;
