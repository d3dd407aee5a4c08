// The picture on screen: screen pixel g covers the image square starting at origin + g x span
// with side span. prm: PresentPrm. dec and enc are the 65,536-step tables.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D view;
layout(set = 0, binding = 2, std430) readonly buffer Prm { PresentPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Dec { float dec[]; };
layout(set = 0, binding = 4, std430) readonly buffer Enc { float enc[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

const float DITHER[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0,
                                   13.0, 5.0);

// A source texel as premultiplied colour; gray sources are opaque.
vec4 texel(ivec2 q) {
  vec4 p = texelFetch(src, q, 0);
  int what = prm.what;
  if (what == 1) return vec4(p.r, p.r, p.r, 1.0);
  if (what >= 2) {
    float a = clamp(p.a, 0.0, 1.0);
    float v = p[what - 2] * a + (1.0 - a);
    return vec4(v, v, v, 1.0);
  }
  return vec4(p.rgb * p.a, p.a);
}

// The 16-bit step of a value; NaN and negatives read step 0.
int step16(float v) {
  float w = v >= 0.0 ? v : 0.0;
  return int(min(w, 1.0) * 65535.0 + 0.5);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, ivec2(prm.part_width, prm.part_height)))) return;
  g += ivec2(prm.part_x, prm.part_y);
  if (any(greaterThanEqual(g, imageSize(view)))) return;
  float s = prm.span;
  vec2 size = vec2(prm.width, prm.height);
  ivec2 last = ivec2(size) - 1;
  vec2 x0 = vec2(prm.origin_x, prm.origin_y) + vec2(g) * s;
  vec4 acc = vec4(0.0);
  int mode = prm.sampling;
  if (mode == PRESENT_MEAN) {
    // Exact area mean over the footprint; what lies outside the image adds nothing, so edge
    // pixels lose coverage in proportion.
    vec2 a = max(x0, vec2(0.0));
    vec2 b = min(x0 + s, size);
    if (b.x > a.x && b.y > a.y) {
      ivec2 lo = ivec2(floor(a));
      ivec2 hi = ivec2(ceil(b));
      for (int y = lo.y; y < hi.y; ++y) {
        float wy = min(b.y, float(y + 1)) - max(a.y, float(y));
        vec4 row = vec4(0.0);
        for (int x = lo.x; x < hi.x; ++x) {
          float wx = min(b.x, float(x + 1)) - max(a.x, float(x));
          row += texel(ivec2(x, y)) * wx;
        }
        acc += row * wy;
      }
    }
    acc /= s * s;
  } else {
    vec2 c = x0 + s * 0.5;
    if (all(greaterThanEqual(c, vec2(0.0))) && all(lessThan(c, size))) {
      if (mode == PRESENT_SQUARES) {
        acc = texel(min(ivec2(floor(c)), last));
      } else {
        vec2 p = c - 0.5;
        vec2 i = floor(p);
        vec2 t = p - i;
        ivec2 q = ivec2(i);
        vec4 t00 = texel(clamp(q, ivec2(0), last));
        vec4 t10 = texel(clamp(q + ivec2(1, 0), ivec2(0), last));
        vec4 t01 = texel(clamp(q + ivec2(0, 1), ivec2(0), last));
        vec4 t11 = texel(clamp(q + ivec2(1, 1), ivec2(0), last));
        acc = mix(mix(t00, t10, t.x), mix(t01, t11, t.x), t.y);
      }
    }
  }
  float alpha = clamp(acc.a, 0.0, 1.0);
  vec3 rgb = acc.a > 0.0 ? acc.rgb / acc.a : vec3(0.0);
  float a8 = floor(alpha * 255.0 + 0.5);

  int clip = prm.clip_map;
  if (clip == PRESENT_CLIP_WHITES) {
    imageStore(view, g, vec4(vec3(greaterThanEqual(rgb, vec3(0.998))), 1.0));
    return;
  }
  if (clip == PRESENT_CLIP_BLACKS) {
    imageStore(view, g, vec4(vec3(greaterThan(rgb, vec3(0.002))), 1.0));
    return;
  }

  float t = (DITHER[(g.y & 3) * 4 + (g.x & 3)] + 0.5) / 16.0;
  vec3 o;
  if (prm.convert == 0u) {
    o = min(floor(clamp(rgb, 0.0, 1.0) * 255.0 + t), vec3(255.0));
  } else {
    vec3 lin = vec3(dec[step16(rgb.r)], dec[step16(rgb.g)], dec[step16(rgb.b)]);
    vec3 sr = mat9(prm.to_srgb, lin);
    if (prm.gamut_warning != 0u && alpha > 0.0 && (any(lessThan(sr, vec3(-0.002))) || any(greaterThan(sr, vec3(1.002))))) {
      float grey = floor(128.0 * a8 / 255.0 + 0.5) / 255.0;
      imageStore(view, g, vec4(vec3(grey), a8 / 255.0));
      return;
    }
    sr = gamut_fit(prm.fit, sr);
    o = min(floor(vec3(enc[step16(sr.r)], enc[step16(sr.g)], enc[step16(sr.b)]) + t), vec3(255.0));
  }
  imageStore(view, g, vec4(floor(o * a8 / 255.0 + 0.5) / 255.0, a8 / 255.0));
}
