// What the coarser level's low band should become: its denoised value less the 2 x 2 mean of
// the finer level's denoised values.
layout(set = 0, binding = 0) uniform texture2D fine;
layout(set = 0, binding = 1) uniform texture2D coarse;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { NrDiffPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  ivec2 n = textureSize(fine, 0) - 1;
  ivec2 q0 = 2 * g - ivec2(int(prm.phase_x), int(prm.phase_y));
  float s = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) s += texelFetch(fine, clamp(q0 + ivec2(i, j), ivec2(0), n), 0).x;
  imageStore(dst, g, vec4(texelFetch(coarse, g, 0).x - 0.25 * s, 0.0, 0.0, 0.0));
}
