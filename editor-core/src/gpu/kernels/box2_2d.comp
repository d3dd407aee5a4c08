// The shrinking square mean of two channels for radii up to 8 (lib_box2d).
#define BOX2D_KERNEL 1
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ScanPrm prm; };
vec4 box2d_load(ivec2 p) {
  vec4 t = texelFetch(src, p, 0);
  return vec4(t.xy, 0.0, 0.0);
}
void box2d_store(ivec2 p, vec4 m) { imageStore(dst, p, vec4(m.xy, 0.0, 0.0)); }
//@code
layout(local_size_x = 16, local_size_y = 16) in;
