// The join: the chroma from the colour models under the guide (or as prepared), with the near
// models' differences kept where they stand out of the noise (a non-negative garrote), then
// the luminance sharpened and the colour rebuilt (lib_nrjoin).
layout(set = 0, binding = 0) uniform texture2D y;
layout(set = 0, binding = 1) uniform texture2D blur;
layout(set = 0, binding = 2) uniform texture2D guide;
layout(set = 0, binding = 3) uniform texture2D ta;
layout(set = 0, binding = 4) uniform texture2D tb;
layout(set = 0, binding = 5) uniform texture2D noise;
layout(set = 0, binding = 6) uniform texture2D na;
layout(set = 0, binding = 7) uniform texture2D nb;
layout(set = 0, binding = 8, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 9, std430) readonly buffer Prm { NrJoinPrm prm; };
// With the step up folded in (16): y holds the finest level's result, e the difference one
// level up, guide the luminance blended from (lib_nrup).
layout(set = 0, binding = 10) uniform texture2D e;
layout(set = 0, binding = 11, std430) readonly buffer Up { NrUpPrm up; };
// The settings, when a pipeline is made for them (-1: prm's): 1 smoothed, 2 near models bound,
// 4 linear, 8 sharpened, 16 the last step up taken here. A CPU device runs both sides of a branch, so a fixed pipeline drops the near models'
// reads and the garrote where there are none.
layout(constant_id = 0) const int FIXED_JOIN = -1;
float up_u(ivec2 p) { return texelFetch(y, p, 0).x; }
float up_back(ivec2 p) { return texelFetch(guide, p, 0).x; }
float up_e(ivec2 p) { return texelFetch(e, p, 0).x; }
ivec2 up_e_size() { return textureSize(e, 0); }
float nr_up_at(ivec2 g, vec2 phase, float amount);  // from the step-up library
float nr_luma(ivec2 q) {
  if (FIXED_JOIN >= 0 && (FIXED_JOIN & 16) != 0)
    return nr_up_at(q, vec2(up.phase_x, up.phase_y), up.amount);
  return texelFetch(y, q, 0).x;
}
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec4 u = texelFetch(ta, g, 0);
  vec4 v = texelFetch(tb, g, 0);
  float i = texelFetch(guide, g, 0).x;
  bool smoothed = FIXED_JOIN >= 0 ? (FIXED_JOIN & 1) != 0 : prm.smoothed > 0.5;
  bool bound = FIXED_JOIN >= 0 ? (FIXED_JOIN & 2) != 0 : prm.bound > 0.0;
  bool linear = FIXED_JOIN >= 0 ? (FIXED_JOIN & 4) != 0 : prm.linear > 0.5;
  vec3 far;
  if (smoothed)
    far = vec3(u.x * i + u.y, u.z * i + u.w, v.x * i + v.y);
  else
    far = vec3(u.z, u.w, v.x);
  if (bound) {
    vec4 a = texelFetch(na, g, 0);
    vec4 b = texelFetch(nb, g, 0);
    vec3 n = vec3(a.x * i + a.y, a.z * i + a.w, b.x * i + b.y);
    vec3 d = n - far;
    float t = prm.bound * texelFetch(noise, g, 0).x;
    if (linear) t *= 2.2 * powp(max(texelFetch(y, g, 0).x, 1e-5), 1.0 - 1.0 / 2.2);
    vec3 keep = max(1.0 - (t * t) / max(d * d, vec3(1e-12)), vec3(0.0));
    far = far + d * keep;
  }
  bool sharpened = FIXED_JOIN >= 0 ? (FIXED_JOIN & 8) != 0 : true;
  imageStore(dst, g, nr_color(g, far.x, far.y, far.z, sharpened ? prm.amount : 0.0,
                              prm.threshold, prm.by_noise, linear ? 1.0 : 0.0));
}
