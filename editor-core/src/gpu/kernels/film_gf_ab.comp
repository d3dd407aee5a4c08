// The guided filter of the level by itself: a = var / (var + eps), b = m - a m.
// prm: epsilon.
layout(set = 0, binding = 0) uniform texture2D m;
layout(set = 0, binding = 1) uniform texture2D mm;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D a_out;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D b_out;
layout(set = 0, binding = 4, std430) readonly buffer Prm { FilmEpsPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(a_out)))) return;
  float mean = texelFetch(m, q, 0).x;
  float var = max(texelFetch(mm, q, 0).x - mean * mean, 0.0);
  float a = var / (var + prm.epsilon);
  imageStore(a_out, q, vec4(a));
  imageStore(b_out, q, vec4(mean - a * mean));
}
