// The halation's spread: its near ring and wide skirt, weighted 0.65 and 0.35, times k.
// prm: k.
layout(set = 0, binding = 0) uniform texture2D near_;
layout(set = 0, binding = 1) uniform texture2D wide;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D out_;
layout(set = 0, binding = 3, std430) readonly buffer Prm { FilmKPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  float v = 0.65 * texelFetch(near_, q, 0).x + 0.35 * texelFetch(wide, q, 0).x;
  imageStore(out_, q, vec4(prm.k * v));
}
