// The light under each painted point of the auto strokes: a 5 x 5 Gaussian of the reduced light
// about the point, as (stops, red share, blue share, 1). The parameters are the BrushRefsPrm
// block; points: (x, y) in the masks' units.
layout(set = 0, binding = 0) uniform texture2D light;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { BrushRefsPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Points { float points[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  int i = g.y * int(prm.columns) + g.x;
  if (i >= int(prm.points)) {
    imageStore(dst, g, vec4(0.0));
    return;
  }
  vec2 at = vec2(points[2 * i], points[2 * i + 1]) * prm.side - 0.5;
  ivec2 c0 = ivec2(roundEven(at));
  ivec2 last = textureSize(light, 0) - 1;
  vec3 sum = vec3(0.0);
  float wsum = 0.0;
  for (int j = -2; j <= 2; ++j)
    for (int k = -2; k <= 2; ++k) {
      ivec2 q = c0 + ivec2(k, j);
      vec2 d = vec2(q) - at;
      float w = exp(-0.5 * dot(d, d));
      sum += w * texelFetch(light, clamp(q, ivec2(0), last), 0).rgb;
      wsum += w;
    }
  vec3 c = sum / wsum;
  float s = max(c.r + c.g + c.b, 1e-6);
  imageStore(dst, g, vec4(log2(s), max(c.r, 0.0) / s, max(c.b, 0.0) / s, 1.0));
}
