// The guided filter of three inputs for radii up to 8: the column pass over the row sums of
// both packs (box4_2d's of ta and of tb), turned at once into the models (lib_box2d,
// lib_guided).
#define BOX2D_KERNEL 1
#define BOX2D_PAIR 1
layout(set = 0, binding = 0) uniform texture2D src;   // row sums of ta
layout(set = 0, binding = 1) uniform texture2D src2;  // row sums of tb
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;  // oa
layout(set = 0, binding = 3, rg32f) uniform writeonly image2D ob;
layout(set = 0, binding = 4, std430) readonly buffer Prm { GuidedSelfPrm prm; };
ivec2 box2d_size() { return min(min(textureSize(src, 0), textureSize(src2, 0)), imageSize(dst)); }
vec4 box2d_load(ivec2 p) { return texelFetch(src, p, 0); }
vec4 box2d_load2(ivec2 p) { return texelFetch(src2, p, 0); }
void guided3_models(vec4 u, vec4 v, float eps, out vec4 a, out vec4 b);  // lib_guided
void box2d_store2(ivec2 p, vec4 u, vec4 v) {
  vec4 a, b;
  guided3_models(u, v, prm.eps, a, b);
  imageStore(dst, p, a);
  imageStore(ob, p, b);
}
//@code
layout(local_size_x = 16, local_size_y = 16) in;
