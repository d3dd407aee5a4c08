// Dehaze: clears haze (positive amounts) or lays the air's light over the image (negative) through
// the frame's haze model, read where the pixel lies in the whole image so that a band or a tile
// gets the values of a develop of the whole image.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D row0;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { DehazePrm prm; };
layout(set = 0, binding = 4) uniform texture2D local;
layout(set = 0, binding = 5) uniform texture2D row1;
layout(set = 0, binding = 6) uniform texture2D row2;
layout(set = 0, binding = 7) uniform texture2D held;
layout(set = 0, binding = 8) uniform texture2D air;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// Bilinear read of a model plane at the pixel's place in the whole image; samples are centred on
// their cells and the edge samples hold beyond the outer centres.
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

float smooth01(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// The least that c may be cleared to: each pixel keeps its share of its darkest channel.
vec3 least_cleared(vec3 c, float haze, vec3 a) {
  float keep = HAZE_KEEPS + (HAZE_KEEPS_CLEAR - HAZE_KEEPS) * (1.0 - smooth01(0.0, HAZE_CLEAR_UP_TO, haze));
  vec3 r = c / max(a, vec3(1e-9));
  float darkest = clamp(min(r.x, min(r.y, r.z)), 0.0, 0.999);
  float te = min((1.0 - darkest) / (1.0 - keep * darkest), 1.0);
  return c - max(a - c, vec3(0.0)) * (1.0 / te - 1.0);
}

// The cleared colour r with its saturation grown by at most HAZE_MORE_COLOR k.
vec3 color_held(vec3 c, vec3 r, float k) {
  float lc = dot(LUMA, c);
  float lr = dot(LUMA, r);
  if (!(lc > 1e-9 && lr > 1e-9)) return r;
  vec3 dc = abs(c - lc) / lc;
  vec3 dr = abs(r - lr) / lr;
  float was = max(dc.x, max(dc.y, dc.z));
  float now = max(dr.x, max(dr.y, dr.z));
  float most = was * (1.0 + HAZE_MORE_COLOR * k);
  if (now <= most) return r;
  return lr + (r - lr) * most / now;
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  float amount = prm.amount;
  if (prm.masks > 0.5) amount += texelFetch(local, min(g, textureSize(local, 0) - 1), 0).x;
  float k = clamp(amount / 100.0, -1.0, 1.0);
  if (k < 0.0) {
    vec4 a = sample_at(held, g);
    float h = clamp(dot(a.rgb, c) + a.w, 0.0, 1.0);
    float v = -k * HAZE_ADD_MOST * (HAZE_ADD_NEAR + (1.0 - HAZE_ADD_NEAR) * h);
    c = c * (1.0 - v) + sample_at(air, g).rgb * v;
  } else if (k > 0.0) {
    vec4 r0 = sample_at(row0, g);
    vec4 r1 = sample_at(row1, g);
    vec4 r2 = sample_at(row2, g);
    vec4 a = sample_at(held, g);
    vec3 j = vec3(dot(r0.rgb, c) + r0.w, dot(r1.rgb, c) + r1.w, dot(r2.rgb, c) + r2.w);
    vec3 lowest = least_cleared(c, clamp(dot(a.rgb, c) + a.w, 0.0, 1.0), sample_at(air, g).rgb);
    j = max(j, lowest);
    c = max(color_held(c, c + k * (j - c), k), vec3(0.0));
  }
  imageStore(dst, g, vec4(c, 1.0));
}
