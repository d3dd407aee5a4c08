#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Shared helpers of every kernel. Each mirrors a CPU function exactly where the kernels must
// give the CPU path's result.

// The CPU's smoothstep: 0 at a, 1 at b.
float sstep(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

float ld1(texture2D t, int x, int y) { return texelFetch(t, ivec2(x, y), 0).x; }
vec3 ld3(texture2D t, int x, int y) { return texelFetch(t, ivec2(x, y), 0).xyz; }

float max3(vec3 c) { return max(c.x, max(c.y, c.z)); }
float min3(vec3 c) { return min(c.x, min(c.y, c.z)); }

// Where a table of n entries is read at f: the lower index and the fraction towards the next.
// NaN and negative positions read entry 0, as the CPU's float-to-index conversion does.
struct Lerp {
  int i;
  float t;
};
Lerp lerp_at(float f, int n) {
  float g = f > 0.0 ? f : 0.0;
  g = min(g, float(n - 1));
  int i = min(int(floor(g)), n - 2);
  return Lerp(i, g - float(i));
}

// The real cube root for either sign.
float cbrt(float x) { return x == 0.0 ? 0.0 : sign(x) * exp2(log2(abs(x)) / 3.0); }

// v^e for positive v; 0 when v <= 0.
float powp(float v, float e) { return v <= 0.0 ? 0.0 : exp2(e * log2(v)); }

// An S-shaped ramp on 0..1: its derivative climbs linearly over the first 30 %, stays flat, and
// falls over the last 30 %. The peak slope is about 1.43, so curves made from it are always
// monotonic.
float ramp(float t) {
  const float e = 0.3;
  const float k = 1.0 / (1.0 - e);
  t = clamp(t, 0.0, 1.0);
  if (t < e) return k * t * t / (2.0 * e);
  if (t <= 1.0 - e) return k * (t - e / 2.0);
  float u = 1.0 - t;
  return 1.0 - k * u * u / (2.0 * e);
}

// A 3 x 3 matrix given row by row, applied to c.
vec3 mat9(float m[9], vec3 c) {
  return vec3(m[0] * c.x + m[1] * c.y + m[2] * c.z, m[3] * c.x + m[4] * c.y + m[5] * c.z,
              m[6] * c.x + m[7] * c.y + m[8] * c.z);
}

float srgb_encode(float v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * powp(v, 1.0 / 2.4) - 0.055; }
float srgb_decode(float v) { return v <= 0.04045 ? v / 12.92 : powp((v + 0.055) / 1.055, 2.4); }

// Perceptual encodings used by the noise, detail, whites and blacks steps.
const float PERCEPTUAL = 2.2;
float to_perceptual(float v) { return powp(max(v, 0.0), 1.0 / PERCEPTUAL); }
float from_perceptual(float v) { return powp(max(v, 0.0), PERCEPTUAL); }

// How bright a colour counts for the tone curve, weighted towards its largest channel.
float norm_of(vec3 c) {
  vec3 p = max(c, vec3(0.0));
  float s2 = dot(p, p);
  if (s2 == 0.0) return 0.0;
  return dot(p * p, p) / s2;
}
