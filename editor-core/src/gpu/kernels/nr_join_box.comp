// The join for small colour radii: the square means of both model packs are taken here, as the
// column pass over their row sums (box4_2d's of (a0, b0, a1, b1), box2_2d's of (a2, b2);
// lib_box2d), and the join done at once (lib_nrjoin); it gives what the separate means
// followed by nr_join give.
#define BOX2D_KERNEL 1
#define BOX2D_PAIR 1
layout(set = 0, binding = 0) uniform texture2D src;   // row sums of (a0, b0, a1, b1)
layout(set = 0, binding = 1) uniform texture2D src2;  // row sums of (a2, b2)
layout(set = 0, binding = 2) uniform texture2D y;
layout(set = 0, binding = 3) uniform texture2D blur;
layout(set = 0, binding = 4) uniform texture2D guide;
layout(set = 0, binding = 5) uniform texture2D noise;
layout(set = 0, binding = 6, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 7, std430) readonly buffer Prm { NrJoinBoxPrm prm; };
// With JOIN_FOLD set the last step up the pyramid is taken here (lib_nrup): y holds the finest
// level's result, e the difference one level up, guide the luminance blended from.
layout(set = 0, binding = 8) uniform texture2D e;
layout(set = 0, binding = 9, std430) readonly buffer Up { NrUpPrm up; };
layout(constant_id = 0) const int JOIN_FOLD = 0;
float up_u(ivec2 p) { return texelFetch(y, p, 0).x; }
float up_back(ivec2 p) { return texelFetch(guide, p, 0).x; }
float up_e(ivec2 p) { return texelFetch(e, p, 0).x; }
ivec2 up_e_size() { return textureSize(e, 0); }
float nr_up_at(ivec2 g, vec2 phase, float amount);  // from the step-up library
float nr_luma(ivec2 q) {
  if (JOIN_FOLD != 0) return nr_up_at(q, vec2(up.phase_x, up.phase_y), up.amount);
  return texelFetch(y, q, 0).x;
}
ivec2 box2d_size() { return min(min(textureSize(src, 0), textureSize(src2, 0)), imageSize(dst)); }
vec4 box2d_load(ivec2 p) { return texelFetch(src, p, 0); }
vec4 box2d_load2(ivec2 p) { return vec4(texelFetch(src2, p, 0).xy, 0.0, 0.0); }
vec4 nr_color(ivec2 q, float cb, float cr, float cg, float amount, float threshold0,
              float by_noise, float linear);  // from the join library
void box2d_store2(ivec2 p, vec4 u, vec4 m) {
  float i = texelFetch(guide, p, 0).x;
  imageStore(dst, p, nr_color(p, u.x * i + u.y, u.z * i + u.w, m.x * i + m.y, prm.amount,
                              prm.threshold, prm.by_noise, prm.linear));
}
//@code
layout(local_size_x = 16, local_size_y = 16) in;
