// The self-guided filter's model (a, b) of the guide's first channel for radii up to 8: the
// column pass over box2_2d's row sums of the guide and its square (lib_box2d, lib_guided).
#define BOX2D_KERNEL 1
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { GuidedSelfPrm prm; };
ivec2 box2d_size() { return min(textureSize(src, 0), imageSize(dst)); }
vec4 box2d_load(ivec2 p) { return vec4(texelFetch(src, p, 0).xy, 0.0, 0.0); }
vec4 guided_model(vec4 m, float eps);  // lib_guided
void box2d_store(ivec2 p, vec4 m) { imageStore(dst, p, guided_model(m.xxyy, prm.eps)); }
//@code
layout(local_size_x = 16, local_size_y = 16) in;
