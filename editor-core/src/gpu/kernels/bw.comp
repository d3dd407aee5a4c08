// Black and white: converts light to grey with the frame's B&W model, an affine function of the
// colour sampled at the pixel's place in the full image, held inside a band around its luminance.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D map;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { BwPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

vec4 sample_at(texture2D m, ivec2 g) {
  vec2 size = vec2(textureSize(m, 0));
  vec2 p = (vec2(g) + vec2(prm.x0, prm.y0) + 0.5) * size / vec2(prm.whole_w, prm.whole_h) - 0.5;
  vec2 f = clamp(p, vec2(0.0), size - 1.0);
  ivec2 i0 = ivec2(floor(f));
  ivec2 i1 = min(i0 + 1, ivec2(size) - 1);
  vec2 t = f - floor(f);
  vec4 a = texelFetch(m, i0, 0);
  vec4 b = texelFetch(m, ivec2(i1.x, i0.y), 0);
  vec4 c = texelFetch(m, ivec2(i0.x, i1.y), 0);
  vec4 d = texelFetch(m, i1, 0);
  vec4 top = a + (b - a) * t.x;
  vec4 bottom = c + (d - c) * t.x;
  return top + (bottom - top) * t.y;
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  float y = dot(LUMA, max(c, vec3(0.0)));
  float v = 0.0;
  // A black pixel stays black without reading the model.
  if (y > 0.0) {
    vec4 s = sample_at(map, g);
    v = clamp(s.r * c.r + s.g * c.g + s.b * c.b + s.a, y * BW_LEAST, y * BW_MOST);
  }
  imageStore(dst, g, vec4(v, v, v, 1.0));
}
