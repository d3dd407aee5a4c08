// The noise step's working planes: the perceptual luminance, and the two packs of the colour
// filter, ta = (y, y y, cb, cr) and tb = (cg, y cb, y cr, y cg), the chroma differences taken
// between perceptual channels and the luminance.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D oy;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D oa;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D ob;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(oy)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  float y = to_perceptual(LUMA.x * c.x + LUMA.y * c.y + LUMA.z * c.z);
  float cb = to_perceptual(c.b) - y;
  float cr = to_perceptual(c.r) - y;
  float cg = to_perceptual(c.g) - y;
  imageStore(oy, g, vec4(y, 0.0, 0.0, 0.0));
  imageStore(oa, g, vec4(y, y * y, cb, cr));
  imageStore(ob, g, vec4(cg, y * cb, y * cr, y * cg));
}
