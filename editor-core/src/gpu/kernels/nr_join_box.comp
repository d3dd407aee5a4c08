// The join for small colour radii: the square mean of the (a2, b2) models is taken here, in one
// pass (lib_box2d), and the join done at once (lib_nrjoin); it gives what a separate two-plane
// mean followed by nr_join gives.
#define BOX2D_KERNEL 1
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D y;
layout(set = 0, binding = 2) uniform texture2D blur;
layout(set = 0, binding = 3) uniform texture2D guide;
layout(set = 0, binding = 4) uniform texture2D ta;
layout(set = 0, binding = 5) uniform texture2D noise;
layout(set = 0, binding = 6, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 7, std430) readonly buffer Prm { NrJoinBoxPrm prm; };
vec4 box2d_load(ivec2 p) { return vec4(texelFetch(src, p, 0).xy, 0.0, 0.0); }
vec4 nr_color(ivec2 q, float cb, float cr, float cg, float amount, float threshold0,
              float by_noise, float linear);  // from the join library
void box2d_store(ivec2 p, vec4 m) {
  vec4 u = texelFetch(ta, p, 0);
  float i = texelFetch(guide, p, 0).x;
  imageStore(dst, p, nr_color(p, u.x * i + u.y, u.z * i + u.w, m.x * i + m.y, prm.amount,
                              prm.threshold, prm.by_noise, prm.linear));
}
//@code
layout(local_size_x = 16, local_size_y = 16) in;
