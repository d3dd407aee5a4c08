// The level image remapped as if every pixel belonged to an area of level γ, for four γ at
// once (one per channel): near γ a pixel takes the area's shift, far from it more of its own.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { LlfRemap4Prm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Shift { float tab[]; };
layout(set = 0, binding = 4) uniform texture2D reach;
layout(set = 0, binding = 5) uniform texture2D local_;
layout(set = 0, binding = 6) uniform texture2D area;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, textureSize(src, 0)))) return;
  TabGrid hg = TabGrid(prm.h_at, prm.h_under, prm.h_over, prm.h_below, prm.h_count);
  TabGrid sg = TabGrid(prm.s_at, prm.s_under, prm.s_over, prm.s_below, prm.s_count);
  TabLayout l = TabLayout(prm.lo, prm.step, int(prm.n), int(prm.h_count), int(prm.s_count));
  float v = texelFetch(src, g, 0).x;
  float e = prm.exposure_given > 0.5 ? texelFetch(local_, g, 0).x : 0.0;
  float ah = hg.at;
  float as_ = sg.at;
  if (prm.amounts_given > 0.5) {
    vec2 m = texelFetch(area, g, 0).xy;
    ah += m.x;
    as_ += m.y;
  }
  GridAt gh = grid_at(hg, ah);
  GridAt gs = grid_at(sg, as_);
  float own_h = shift_of(l, v - e, gh, 0);
  float own_s = shift_of(l, v, gs, l.ch);
  float kh = k_of(l, gh, 0);
  float ks = k_of(l, gs, l.ch);
  vec2 near = texelFetch(reach, g, 0).xy;
  vec4 o;
  for (int c = 0; c < 4; ++c) {
    float gamma = prm.gamma[c];
    float u = abs(v - gamma);
    float th = own(u, near.x, kh);
    float ts = own(u, near.y, ks);
    o[c] = v + th * own_h + (1.0 - th) * shift_of(l, gamma - e, gh, 0) + ts * own_s +
           (1.0 - ts) * shift_of(l, gamma, gs, l.ch);
  }
  imageStore(dst, g, o);
}
