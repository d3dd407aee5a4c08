// One channel of a four-channel image as a plane, times its alpha when asked.
// prm: channel, times alpha (0 or 1).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D out_;
layout(set = 0, binding = 2, std430) readonly buffer Prm { FilmPickPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  vec4 v = texelFetch(src, q, 0);
  float r = v[int(prm.channel)];
  if (prm.times_alpha != 0.0) r *= v.a;
  imageStore(out_, q, vec4(r));
}
