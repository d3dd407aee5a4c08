// The self-guided filter's second pass: the column means of gs_scan_h's output turned into the model (a, b) (lib_scan4, lib_guided).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { GuidedSelfPrm prm; };
#define SCAN_ROWS 0
#define SCAN_EXT 0
#define SCAN_WIDTH 2
vec4 scan_load(ivec2 p) {
  vec4 t = texelFetch(src, p, 0);
  return vec4(t.xy, 0.0, 0.0);
}
vec4 guided_model(vec4 m, float eps);  // lib_guided
void scan_store(ivec2 p, vec4 m) { imageStore(dst, p, guided_model(m.xxyy, prm.eps)); }
//@code
layout(local_size_x = 256, local_size_y = 1) in;
