// How far each control's detail reaches around a pixel, from how much its light varies nearby:
// the level spread within an edge-aware window picks between the plain and the textured reach.
// prm: 0 radius, 1 range, 2 spread from, 3 spread to, 4 and 5 the highlights' plain and
// textured reach, 6 and 7 the shadows'.
layout(set = 0, binding = 0) uniform texture2D level;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { float prm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(level, 0);
  if (any(greaterThanEqual(g, size))) return;
  float v = texelFetch(level, g, 0).x;
  int r = int(ceil(2.0 * prm[0]));
  float ss = 0.5 / (prm[0] * prm[0]);
  float sr = 0.5 / (prm[1] * prm[1]);
  float W = 0.0;
  float D = 0.0;
  for (int y = max(g.y - r, 0); y <= min(g.y + r, size.y - 1); ++y)
    for (int x = max(g.x - r, 0); x <= min(g.x + r, size.x - 1); ++x) {
      float dv = texelFetch(level, ivec2(x, y), 0).x - v;
      float dx = float(x - g.x);
      float dy = float(y - g.y);
      float w = exp(-(dx * dx + dy * dy) * ss - dv * dv * sr);
      W += w;
      D += w * dv * dv;
    }
  float t = sstep(prm[2], prm[3], sqrt(D / max(W, 1e-6)));
  imageStore(dst, g, vec4(mix(prm[4], prm[5], t), mix(prm[6], prm[7], t), 0.0, 0.0));
}
