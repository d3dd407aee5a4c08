// The guided filter of three inputs, second pass: the column means of the row-averaged second
// pack turned with the first pack's mean into the models (lib_scan4, lib_guided).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D ma;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;  // oa
layout(set = 0, binding = 3, rg32f) uniform writeonly image2D ob;
layout(set = 0, binding = 4, std430) readonly buffer Prm { GuidedSelfPrm prm; };
#define SCAN_ROWS 0
#define SCAN_EXT 0
vec4 scan_load(ivec2 p) { return texelFetch(src, p, 0); }
void guided3_models(vec4 u, vec4 v, float eps, out vec4 a, out vec4 b);  // lib_guided
void scan_store(ivec2 p, vec4 m) {
  vec4 a, b;
  guided3_models(texelFetch(ma, p, 0), m, prm.eps, a, b);
  imageStore(dst, p, a);
  imageStore(ob, p, b);
}
//@code
layout(local_size_x = 256, local_size_y = 1) in;
