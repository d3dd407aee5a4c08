// The level image remapped as if every pixel belonged to an area of level γ, for four γ at
// once (one per channel): near γ a pixel takes the area's shift, far from it more of its own.
// prm (21): 0-3 γ, 4-5 unused, 6 lo, 7 step, 8 n, 9 masks' exposure given, 10 masks' amounts
// given, 11-15 the highlights' grid, 16-20 the shadows' grid.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { float prm[]; };
layout(set = 0, binding = 3, std430) readonly buffer Shift { float tab[]; };
layout(set = 0, binding = 4) uniform texture2D reach;
layout(set = 0, binding = 5) uniform texture2D local_;
layout(set = 0, binding = 6) uniform texture2D area;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, textureSize(src, 0)))) return;
  TabGrid hg = TabGrid(prm[11], prm[12], prm[13], prm[14], prm[15]);
  TabGrid sg = TabGrid(prm[16], prm[17], prm[18], prm[19], prm[20]);
  TabLayout l = TabLayout(prm[6], prm[7], int(prm[8]), int(prm[15]), int(prm[20]));
  float v = texelFetch(src, g, 0).x;
  float e = prm[9] > 0.5 ? texelFetch(local_, g, 0).x : 0.0;
  float ah = hg.at;
  float as_ = sg.at;
  if (prm[10] > 0.5) {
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
    float gamma = prm[c];
    float u = abs(v - gamma);
    float th = own(u, near.x, kh);
    float ts = own(u, near.y, ks);
    o[c] = v + th * own_h + (1.0 - th) * shift_of(l, gamma - e, gh, 0) + ts * own_s +
           (1.0 - ts) * shift_of(l, gamma, gs, l.ch);
  }
  imageStore(dst, g, o);
}
