// Black and white: the grey of each pixel through the frame's model, an affine map of the light
// read bilinearly where the pixel lies in the whole frame, kept within 1/64 and 16 times the
// pixel's luminance. prm: the part's origin and the whole frame's size.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D map;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { BwPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// Samples are centred on their cells; outside the outer centres the edge samples hold.
vec4 sample_map(ivec2 g) {
  ivec2 m = textureSize(map, 0);
  vec2 p = (vec2(g) + vec2(prm.x0, prm.y0) + 0.5) * vec2(m) / vec2(prm.width, prm.height) - 0.5;
  vec2 f = clamp(p, vec2(0.0), vec2(m - 1));
  ivec2 i0 = ivec2(floor(f));
  ivec2 i1 = min(i0 + 1, m - 1);
  vec2 t = f - floor(f);
  vec4 a = texelFetch(map, i0, 0);
  vec4 b = texelFetch(map, ivec2(i1.x, i0.y), 0);
  vec4 c = texelFetch(map, ivec2(i0.x, i1.y), 0);
  vec4 d = texelFetch(map, i1, 0);
  return mix(mix(a, b, t.x), mix(c, d, t.x), t.y);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst))) || any(greaterThanEqual(g, textureSize(src, 0)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  float y = dot(LUMA, max(c, vec3(0.0)));
  float v = 0.0;
  if (y > 0.0) {
    vec4 s = sample_map(g);
    v = clamp(dot(s.rgb, c) + s.a, y * BW_LEAST, y * BW_MOST);
  }
  imageStore(dst, g, vec4(v, v, v, 1.0));
}
