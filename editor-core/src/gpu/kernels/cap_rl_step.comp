// One Richardson-Lucy step straight from the ratio: the ratio's centre and corner blurs are
// summed here (lib_cap) and scale the estimate as cap_update does, four neighbouring pixels to
// an invocation.
layout(set = 0, binding = 0) uniform texture2D src;  // the ratio
layout(set = 0, binding = 1) uniform texture2D est;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { CapUpdatePrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Weights { float k[]; };
// As in cap_rl_ratio.
layout(constant_id = 0) const int FIXED_R = 0;
layout(constant_id = 1) const int FIXED_TWO = 0;
#define CAP_BLUR_KERNEL
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 size = min(textureSize(src, 0), imageSize(dst));
  vec4 c4, e4;
  if (!cap_blur(size, c4, e4)) return;
  int li = int(gl_LocalInvocationIndex);
  ivec2 g0 = ivec2(gl_WorkGroupID.xy) * 16 + ivec2(4 * (li % 4), li / 4);
  if (g0.y >= size.y) return;
  for (int i = 0; i < 4; ++i) {
    ivec2 g = g0 + ivec2(i, 0);
    if (g.x >= size.x) break;
    float t = cap_r2(g, prm.left, prm.top, prm.W, prm.H);
    float c = c4[i];
    float kk = c + (e4[i] - c) * t;
    imageStore(dst, g, vec4(texelFetch(est, g, 0).x * clamp(kk, 0.5, 2.0), 0.0, 0.0, 0.0));
  }
}
