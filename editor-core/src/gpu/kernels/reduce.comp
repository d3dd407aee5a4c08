// The opacity-weighted mean of the source pixels under each output pixel, as the view on the
// screen computes it; alpha is the covered part of the output pixel.
// prm: source pixels spanned by one output pixel across and down (ReducePrm).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ReducePrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec2 s = vec2(prm.span_x, prm.span_y);
  vec2 a = vec2(g) * s;
  vec2 b = min(a + s, vec2(textureSize(src, 0)));
  int x0 = int(floor(a.x));
  int x1 = int(ceil(b.x)) - 1;
  int y0 = int(floor(a.y));
  int y1 = int(ceil(b.y)) - 1;
  float t = 0.0;
  vec3 q = vec3(0.0);
  for (int y = y0; y <= y1; ++y) {
    float wy = min(b.y, float(y + 1)) - max(a.y, float(y));
    float rt = 0.0;
    vec3 rq = vec3(0.0);
    for (int x = x0; x <= x1; ++x) {
      float wx = min(b.x, float(x + 1)) - max(a.x, float(x));
      vec4 p = texelFetch(src, ivec2(x, y), 0);
      float alpha = clamp(p.a, 0.0, 1.0);
      rt += alpha * wx;
      rq += p.rgb * alpha * wx;
    }
    t += rt * wy;
    q += rq * wy;
  }
  vec3 c = t > 0.0 ? q / t : vec3(0.0);
  imageStore(dst, g, vec4(c, t / (s.x * s.y)));
}
