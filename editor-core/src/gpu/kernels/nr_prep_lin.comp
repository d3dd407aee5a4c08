// nr_prep for the linear variant. Edges and noise units still come from a perceptual guide, but the
// luminance and chroma differences that get averaged are linear, which keeps the average of noisy
// light equal to the light itself no matter how strong the noise is.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D oy;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D ol;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D oa;
layout(set = 0, binding = 4, rgba32f) uniform writeonly image2D ob;
layout(set = 0, binding = 5, std430) readonly buffer Prm { NrMatrixPrm prm; };
// 1 when the source's colour first goes through prm's matrix (the early step's balance, as
// nr_matrix would apply it), so that the balanced light is never written and read back.
layout(constant_id = 0) const int FIXED_BALANCE = 0;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(oy)))) return;
  vec3 c = texelFetch(src, g, 0).rgb;
  if (FIXED_BALANCE == 1) c = mat9(prm.m, c);
  float l = LUMA.x * c.x + LUMA.y * c.y + LUMA.z * c.z;
  float y = to_perceptual(l);
  float cb = c.b - l;
  float cr = c.r - l;
  float cg = c.g - l;
  imageStore(oy, g, vec4(y, 0.0, 0.0, 0.0));
  imageStore(ol, g, vec4(l, 0.0, 0.0, 0.0));
  imageStore(oa, g, vec4(y, y * y, cb, cr));
  imageStore(ob, g, vec4(cg, y * cb, y * cr, y * cg));
}
