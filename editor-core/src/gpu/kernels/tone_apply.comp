// The look's tone curve on each pixel's level, around an edge-aware base whose local slope is
// kept at or above a floor so that detail is not flattened; all channels scaled alike.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D model;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { ToneApplyPrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Tab { float tab[]; };
layout(set = 0, binding = 5) uniform texture2D local_;
// A pipeline made for one set of switches (TONE_* bits, as tone_switches gives them for the
// block) has them fixed here; -1 reads them from prm. A CPU device runs every branch for every
// texel, so the monochrome or colour path a develop does not take must not be in its pipeline.
layout(constant_id = 0) const int FIXED_SWITCHES = -1;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

bool switched(int bit, bool in_block) { return FIXED_SWITCHES >= 0 ? (FIXED_SWITCHES & bit) != 0 : in_block; }

// Table t (0: tone, 1: slopes) at level x in stops.
float at_stops(int t, float x) {
  int n = int(prm.n);
  float f = clamp((x - prm.lo) / (prm.hi - prm.lo), 0.0, 1.0) * float(n - 1);
  int i = min(int(floor(f)), n - 2);
  float a = tab[t * n + i];
  return a + (tab[t * n + i + 1] - a) * (f - float(i));
}

float tone(float v) { return v <= 0.0 ? 0.0 : at_stops(0, log2(v)); }

float local_level(float v, float b, float k) {
  if (v <= 0.0) return 0.0;
  float p = prm.pivot;
  float bk = p + (b - p) * k;
  if (at_stops(1, bk) * k >= prm.detail) return tone(exp2(p + (log2(v) - p) * k));
  float o = log2(max(at_stops(0, bk), 1e-9)) + (log2(v) - b) * prm.detail;
  return min(exp2(o), 1.0);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst))) || any(greaterThanEqual(g, textureSize(src, 0)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  vec2 m = texelFetch(model, g, 0).xy;
  bool mono = switched(TONE_MONO, prm.mono > 0.5);
  // The level the model was made on, as "tone_level" writes it, from the colour itself: cheaper
  // than a read of a level plane.
  float v = mono ? dot(LUMA, c) : norm_of(c);
  float b = m.x * log2(max(v, exp2(-16.0))) + m.y;
  float spread = 1.0;
  if (switched(TONE_MASKS, prm.masks > 0.5)) spread = exp2(texelFetch(local_, min(g, textureSize(local_, 0) - 1), 0).w * prm.contrast);
  vec3 o;
  if (mono) {
    o = vec3(local_level(v, b, spread));
  } else {
    o = v <= 0.0 ? vec3(0.0) : max(c, vec3(0.0)) * (local_level(v, b, spread) / v);
  }
  imageStore(dst, g, vec4(o, 1.0));
}
