// A plane reduced by k: each value the mean of its k x k block, blocks cut at the edges.
// prm: k.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D out_;
layout(set = 0, binding = 2, std430) readonly buffer Prm { FilmKPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  int k = int(prm.k);
  ivec2 size = textureSize(src, 0);
  ivec2 lo = q * k;
  ivec2 hi = min(lo + ivec2(k), size);
  float s = 0.0;
  for (int y = lo.y; y < hi.y; ++y)
    for (int x = lo.x; x < hi.x; ++x) s += texelFetch(src, ivec2(x, y), 0).x;
  imageStore(out_, q, vec4(s / float((hi.x - lo.x) * (hi.y - lo.y))));
}
