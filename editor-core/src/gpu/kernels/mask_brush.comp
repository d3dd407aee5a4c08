// One brush part of a mask: the strokes laid down in order over each pixel (paint builds up
// towards the density, erase takes away), auto strokes limited to light like the light under
// their path. One workgroup per 16 x 16 tile, walking only the segments binned into its tile.
// prm: width, height, left, top, one pixel, tiles across, light at hand, tolerance in stops,
// tolerance in colour, the light below which colour does not count, the light from which it
// counts fully.
layout(set = 0, binding = 0, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 1, std430) readonly buffer Floats { float prm[]; };
layout(set = 0, binding = 2, std430) readonly buffer Segs { float segs[]; };
layout(set = 0, binding = 3, std430) readonly buffer Strokes { float strokes[]; };
layout(set = 0, binding = 4, std430) readonly buffer Tiles { uint tiles[]; };
layout(set = 0, binding = 5) uniform texture2D light;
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
  float dl = (a.x - b.x) / prm[7];
  float trust = smooth01((min(a.x, b.x) - prm[9]) / (prm[10] - prm[9]));
  float dc = length(a.yz - b.yz) / prm[8] * trust;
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

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (g.x >= int(prm[0]) || g.y >= int(prm[1])) return;
  uint tile = gl_WorkGroupID.y * uint(prm[5]) + gl_WorkGroupID.x;
  float px = prm[4];
  vec2 p = (vec2(g) + vec2(prm[2], prm[3]) + 0.5) * px;
  bool light_at_hand = prm[6] > 0.5;
  float v = 0.0;
  int current = -1;
  float s = 0.0;
  bool looked = false;
  vec3 mine = vec3(0.0);
  for (uint j = tiles[tile]; j < tiles[tile + 1u]; ++j) {
    int at = int(tiles[j]) * 12;
    int k = int(segs[at + 4]);
    if (k != current) {
      if (current >= 0) v = lay(v, current, s);
      current = k;
      s = 0.0;
    }
    vec2 a = vec2(segs[at], segs[at + 1]);
    vec2 b = vec2(segs[at + 2], segs[at + 3]);
    vec2 ab = b - a;
    float l2 = dot(ab, ab);
    float t = l2 > 0.0 ? clamp(dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
    float dist = length(a + t * ab - p);
    float r = max(strokes[8 * k], px);
    float f = strokes[8 * k + 1];
    float band = min(max(f, px / r), 1.0);
    float outer = 1.0 + (band - f) * 0.5;
    if (dist >= r * outer) continue;
    float w = 1.0 - smooth01((dist / r - (outer - band)) / band);
    if (strokes[8 * k + 5] > 0.5 && light_at_hand && w > s) {
      if (!looked) {
        mine = mine_at(g);
        looked = true;
      }
      vec3 ra = vec3(segs[at + 5], segs[at + 6], segs[at + 7]);
      vec3 rb = vec3(segs[at + 8], segs[at + 9], segs[at + 10]);
      w *= alike(mine, ra + (rb - ra) * t);
    }
    s = max(s, w);
  }
  if (current >= 0) v = lay(v, current, s);
  imageStore(dst, g, vec4(v, 0.0, 0.0, 0.0));
}
