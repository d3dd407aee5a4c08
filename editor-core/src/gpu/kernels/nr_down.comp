// One step down the pyramid: the 2 x 2 means of the finer level's luminance and deviation, the
// blocks being those of the whole image (phase), the deviation scaled by the level's ratio.
layout(set = 0, binding = 0) uniform texture2D fy;
layout(set = 0, binding = 1) uniform texture2D fs;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D oy;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D os;
layout(set = 0, binding = 4, std430) readonly buffer Prm { NrDownPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(oy)))) return;
  ivec2 n = textureSize(fy, 0) - 1;
  ivec2 q0 = 2 * g - ivec2(int(prm.phase_x), int(prm.phase_y));
  float sy = 0.0, ss = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      ivec2 q = clamp(q0 + ivec2(i, j), ivec2(0), n);
      sy += texelFetch(fy, q, 0).x;
      ss += texelFetch(fs, q, 0).x;
    }
  imageStore(oy, g, vec4(0.25 * sy, 0.0, 0.0, 0.0));
  imageStore(os, g, vec4(0.25 * ss * prm.ratio, 0.0, 0.0, 0.0));
}
