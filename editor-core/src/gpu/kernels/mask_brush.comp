// One brush part of a mask: the strokes laid down in order over each pixel (paint builds up
// towards the density, erase takes away), auto strokes limited to light like the light under
// their path. One workgroup per 16 x 16 tile, walking only the segments binned into its tile.
// The parameters are the MaskBrushPrm block.
layout(set = 0, binding = 0, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 1, std430) readonly buffer Prm { MaskBrushPrm prm; };
layout(set = 0, binding = 2, std430) readonly buffer Segs { float segs[]; };
layout(set = 0, binding = 3, std430) readonly buffer Strokes { float strokes[]; };
layout(set = 0, binding = 4, std430) readonly buffer Tiles { uint tiles[]; };
layout(set = 0, binding = 5) uniform texture2D light;
// 1 when the auto test runs (an auto stroke in the part and the light at hand), 0 when it does
// not, -1: read prm.light. A CPU device runs every branch for every texel (its SIMD lanes are
// masked, not skipped), so a part without the auto test drops that code, and with it the
// pixel's look is taken once before the walk instead of inside it.
layout(constant_id = 0) const int FIXED_AUTO = -1;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

float smooth01(float t) {
  float u = clamp(t, 0.0, 1.0);
  return u * u * (3.0 - 2.0 * u);
}

vec3 look(vec3 c) {
  float s = max(c.r + c.g + c.b, 1e-6);
  return vec3(log2(s), max(c.r, 0.0) / s, max(c.b, 0.0) / s);
}

float alike(vec3 a, vec3 b) {
  float dl = (a.x - b.x) / prm.stops;
  float trust = smooth01((min(a.x, b.x) - prm.colour_from) / (prm.colour_full - prm.colour_from));
  float dc = length(a.yz - b.yz) / prm.colour * trust;
  return 1.0 - smooth01(sqrt(dl * dl + dc * dc) - 1.0);
}

vec3 mine_at(ivec2 g) {
  ivec2 last = textureSize(light, 0) - 1;
  vec3 sum = vec3(0.0);
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) sum += texelFetch(light, clamp(g + ivec2(i, j), ivec2(0), last), 0).rgb;
  return look(sum / 9.0);
}

float lay(float v, int k, float s) {
  float a = strokes[8 * k + 2] * s;
  float density = strokes[8 * k + 3];
  if (strokes[8 * k + 4] > 0.5) return v * (1.0 - a * density);
  return v + max(density - v, 0.0) * a;
}

// The fade of stroke k at a distance from its path, 0 from r x outer on.
float fade(int k, float dist, float px) {
  float r = max(strokes[8 * k], px);
  float f = strokes[8 * k + 1];
  float band = min(max(f, px / r), 1.0);
  float outer = 1.0 + (band - f) * 0.5;
  if (dist >= r * outer) return 0.0;
  return 1.0 - smooth01((dist / r - (outer - band)) / band);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (g.x >= int(prm.width) || g.y >= int(prm.height)) return;
  uint tile = gl_WorkGroupID.y * uint(prm.tiles_across) + gl_WorkGroupID.x;
  float px = prm.pixel;
  vec2 p = (vec2(g) + vec2(prm.left, prm.top) + 0.5) * px;
  bool auto_test = FIXED_AUTO >= 0 ? FIXED_AUTO == 1 : prm.light > 0.5;
  vec3 mine = vec3(0.0);
  if (auto_test) mine = mine_at(g);
  float v = 0.0;
  uint j = tiles[tile];
  uint end = tiles[tile + 1u];
  // The list holds each stroke's segments together, in stroke order: one run per stroke. The
  // fade falls with the distance, so a plain stroke's best segment is its nearest one and the
  // fade is taken once per run; the run's inner walk only measures distances.
  while (j < end) {
    int k = int(segs[int(tiles[j]) * 12 + 4]);
    bool alike_test = auto_test && strokes[8 * k + 5] > 0.5;
    float near2 = 3.4e38;
    float s = 0.0;
    for (; j < end; ++j) {
      int at = int(tiles[j]) * 12;
      if (int(segs[at + 4]) != k) break;
      vec2 a = vec2(segs[at], segs[at + 1]);
      vec2 ab = vec2(segs[at + 2], segs[at + 3]) - a;
      float l2 = dot(ab, ab);
      float t = l2 > 0.0 ? clamp(dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
      vec2 d = a + t * ab - p;
      float d2 = dot(d, d);
      near2 = min(near2, d2);
      if (alike_test) {
        vec3 ra = vec3(segs[at + 5], segs[at + 6], segs[at + 7]);
        vec3 rb = vec3(segs[at + 8], segs[at + 9], segs[at + 10]);
        s = max(s, fade(k, sqrt(d2), px) * alike(mine, ra + (rb - ra) * t));
      }
    }
    if (!alike_test) s = fade(k, sqrt(near2), px);
    v = lay(v, k, s);
  }
  imageStore(dst, g, vec4(v, 0.0, 0.0, 0.0));
}
