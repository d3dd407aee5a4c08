// A small normalised kernel along columns, edges extended.
// prm: radius; k: the 2 radius + 1 weights.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D out_;
layout(set = 0, binding = 2, std430) readonly buffer Prm { FilmRadiusPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  int r = int(prm.radius);
  ivec2 size = textureSize(src, 0);
  float s = 0.0;
  for (int i = -r; i <= r; ++i) s += k[i + r] * texelFetch(src, ivec2(q.x, clamp(q.y + i, 0, size.y - 1)), 0).x;
  imageStore(out_, q, vec4(s));
}
