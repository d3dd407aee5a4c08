// The self-guided filter's first pass: the row means of the guide and of its square (lib_scan4).
// The guide is the source's first channel, or with FIXED_GUIDE the tone curve's level of the
// source's colour (GUIDE_LEVEL: log2 of its norm; GUIDE_LEVEL_MONO: of its luminance; floored at
// 2^-16, as "tone_level" writes it), computed here so that no level plane is made and read.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { GuidedSelfPrm prm; };
layout(constant_id = 1) const int FIXED_GUIDE = 0;
#define SCAN_ROWS 1
#define SCAN_EXT 0
#define SCAN_WIDTH 2
vec4 scan_load(ivec2 p) {
  vec4 t = texelFetch(src, p, 0);
  float g = t.x;
  if (FIXED_GUIDE == GUIDE_LEVEL) g = log2(max(norm_of(t.rgb), exp2(-16.0)));
  if (FIXED_GUIDE == GUIDE_LEVEL_MONO) g = log2(max(dot(LUMA, t.rgb), exp2(-16.0)));
  return vec4(g, g * g, 0.0, 0.0);
}
void scan_store(ivec2 p, vec4 m) { imageStore(dst, p, vec4(m.xy, 0.0, 0.0)); }
//@code
layout(local_size_x = 256, local_size_y = 1) in;
