// How far each control's detail reaches around a pixel, from how much its light varies nearby:
// the level spread within an edge-aware window picks between the plain and the textured reach.
layout(set = 0, binding = 0) uniform texture2D level;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { TmPlainPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(level, 0);
  if (any(greaterThanEqual(g, size))) return;
  float v = texelFetch(level, g, 0).x;
  int r = int(ceil(2.0 * prm.radius));
  float ss = 0.5 / (prm.radius * prm.radius);
  float sr = 0.5 / (prm.range * prm.range);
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
  float t = sstep(prm.spread_from, prm.spread_to, sqrt(D / max(W, 1e-6)));
  float h = mix(prm.highlights_plain, prm.highlights_textured, t);
  float s = mix(prm.shadows_plain, prm.shadows_textured, t);
  imageStore(dst, g, vec4(h, s, 0.0, 0.0));
}
