// Texture and clarity: local contrast at two scales on the stops of the strongest channel,
// applied as one factor on all three channels, so hue and saturation are kept.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D stops;
layout(set = 0, binding = 2) uniform texture2D fine;
layout(set = 0, binding = 3) uniform texture2D coarse;
layout(set = 0, binding = 4) uniform texture2D model;
layout(set = 0, binding = 5, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 6, std430) readonly buffer Prm { PresencePrm prm; };
layout(set = 0, binding = 7) uniform texture2D area;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

float k_of(float x, float up, float down) {
  float c = clamp(x, -100.0, 100.0) / 100.0;
  return c * (c > 0.0 ? up : down);
}

// Reads a texture that may be a 1 x 1 placeholder.
vec4 fetch(texture2D t, ivec2 g) { return texelFetch(t, min(g, textureSize(t, 0) - 1), 0); }

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst))) || any(greaterThanEqual(g, textureSize(src, 0)))) return;
  float v = fetch(stops, g).x;
  float kt = prm.kt;
  float finest = prm.finest;
  float kc = prm.kc;
  if (prm.masks > 0.5) {
    vec4 a = fetch(area, g);
    float t = prm.texture_amount + a.z;
    kt = k_of(t, 1.2, 0.9) * prm.texture_on;
    finest = t < 0.0 ? 1.0 : 0.0;
    kc = k_of(prm.clarity_amount + a.w, 0.8, 0.7) * prm.clarity_on;
  }
  float delta = 0.0;
  if (kt != 0.0) {
    float f = fetch(fine, g).x;
    // A negative texture also takes away the finest detail.
    float band = f - fetch(coarse, g).x + finest * (v - f);
    delta += kt * band / (1.0 + abs(band) / 0.6);
  }
  if (kc != 0.0) {
    vec2 m = fetch(model, g).xy;
    float b = m.x * v + m.y;
    float mid = 1.0 - ramp((abs(b) - 2.0) / 2.5);
    float det = v - b;
    delta += kc * mid * det / (1.0 + abs(det) / 1.5);
  }
  vec3 c = texelFetch(src, g, 0).rgb;
  if (delta != 0.0) c *= exp2(delta);
  imageStore(dst, g, vec4(c, 1.0));
}
