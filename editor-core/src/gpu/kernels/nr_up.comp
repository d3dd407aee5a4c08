// Back up the pyramid: the finer level's result plus the coarser level's difference read
// bilinearly at the finer pixel's centre, blended with `back` by the amount.
layout(set = 0, binding = 0) uniform texture2D u;
layout(set = 0, binding = 1) uniform texture2D e;
layout(set = 0, binding = 2) uniform texture2D back;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 4, std430) readonly buffer Prm { NrUpPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  ivec2 n = textureSize(e, 0) - 1;
  vec2 t = (vec2(g) + vec2(prm.phase_x, prm.phase_y)) * 0.5 - 0.25;
  vec2 i0 = floor(t);
  vec2 f = t - i0;
  ivec2 a = clamp(ivec2(i0), ivec2(0), n);
  ivec2 b = clamp(ivec2(i0) + 1, ivec2(0), n);
  float top = texelFetch(e, ivec2(a.x, a.y), 0).x * (1.0 - f.x) + texelFetch(e, ivec2(b.x, a.y), 0).x * f.x;
  float bot = texelFetch(e, ivec2(a.x, b.y), 0).x * (1.0 - f.x) + texelFetch(e, ivec2(b.x, b.y), 0).x * f.x;
  float r = top * (1.0 - f.y) + bot * f.y;
  float out_v = texelFetch(u, g, 0).x + r;
  float bk = texelFetch(back, g, 0).x;
  imageStore(dst, g, vec4(bk + (out_v - bk) * prm.amount, 0.0, 0.0, 0.0));
}
