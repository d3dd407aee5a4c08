// Which pixels are fringes: near strong contrast, colourful enough, and of a purple or green
// hue within its range. Writes the colours that are not fringe (to be averaged around) and the
// masks (m, purple found, green found).
// The parameters are the FringeMaskPrm block.
layout(set = 0, binding = 0) uniform texture2D lab;
layout(set = 0, binding = 1) uniform texture2D near;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D srcs;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D masks;
layout(set = 0, binding = 4, std430) readonly buffer Prm { FringeMaskPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

float hue_weight(float hue, float centre, float range) {
  float d = abs(hue - centre);
  d = mod(d, 360.0);
  d = min(d, 360.0 - d);
  float half_ = clamp(range * 0.5, 1.0, 180.0);
  float feather = max(0.25 * half_, 4.0);
  return 1.0 - sstep(half_ - feather, half_ + feather, d);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(masks)))) return;
  vec3 c = texelFetch(lab, g, 0).xyz;
  float chroma = length(c.yz);
  float hue = degrees(atan(c.z, c.y));
  if (hue < 0.0) hue += 360.0;
  float found = texelFetch(near, g, 0).x * sstep(prm.chroma_from, prm.chroma_to, chroma);
  float fp = found * hue_weight(hue, prm.purple_hue, prm.purple_range);
  float fg = found * hue_weight(hue, prm.green_hue, prm.green_range);
  float m = min(max(fp * prm.purple_amount / 50.0, fg * prm.green_amount / 50.0), 1.0);
  float keep = 1.0 - m;
  imageStore(srcs, g, vec4(c.y * keep, c.z * keep, keep, 0.0));
  imageStore(masks, g, vec4(m, fp, fg, 0.0));
}
