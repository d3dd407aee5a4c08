// One or two steps down the pyramid: the 2 x 2 means of the finer level's luminance and
// deviation, the blocks being those of the whole image (phase), the deviation scaled by the
// level's ratio. With prm.two set, each invocation is one pixel of the level below that too: it
// makes the 2 x 2 block of the first coarser level that pixel averages, writes the block's
// pixels inside that level, and writes their mean one level further down. That spares a pass
// reading the first coarser level back; the sums are the same, in the same order.
layout(set = 0, binding = 0) uniform texture2D fy;
layout(set = 0, binding = 1) uniform texture2D fs;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D oy;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D os;
layout(set = 0, binding = 4, std430) readonly buffer Prm { NrDownPrm prm; };
// The second level's planes (with prm.two); otherwise oy and os stand in, never written.
layout(set = 0, binding = 5, r32f) uniform writeonly image2D oy2;
layout(set = 0, binding = 6, r32f) uniform writeonly image2D os2;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// The first coarser level's pixel g: its luminance and its deviation. P: the parameters, read
// once per invocation (a CPU device reads a storage buffer lane by lane).
vec2 down_one(NrDownPrm P, ivec2 g, ivec2 n) {
  ivec2 q0 = 2 * g - ivec2(int(P.phase_x), int(P.phase_y));
  float sy = 0.0, ss = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      ivec2 q = clamp(q0 + ivec2(i, j), ivec2(0), n);
      sy += texelFetch(fy, q, 0).x;
      ss += texelFetch(fs, q, 0).x;
    }
  // Precise: a value summed right away must not have its product fused into the sum, so that
  // it is the value a pass of one step would store.
  precise float y = 0.25 * sy;
  precise float s = 0.25 * ss * P.ratio;
  return vec2(y, s);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 n = textureSize(fy, 0) - 1;
  NrDownPrm P = prm;
  if (P.two == 0.0) {
    if (any(greaterThanEqual(g, imageSize(oy)))) return;
    vec2 v = down_one(P, g, n);
    imageStore(oy, g, vec4(v.x, 0.0, 0.0, 0.0));
    imageStore(os, g, vec4(v.y, 0.0, 0.0, 0.0));
    return;
  }
  if (any(greaterThanEqual(g, imageSize(oy2)))) return;
  ivec2 n1 = imageSize(oy) - 1;
  ivec2 c0 = 2 * g - ivec2(int(P.phase2_x), int(P.phase2_y));
  precise float sy = 0.0, ss = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      // A position clamped to the edge is a pixel of this same block, made here as well.
      ivec2 c = clamp(c0 + ivec2(i, j), ivec2(0), n1);
      vec2 v = down_one(P, c, n);
      if (c == c0 + ivec2(i, j)) {
        imageStore(oy, c, vec4(v.x, 0.0, 0.0, 0.0));
        imageStore(os, c, vec4(v.y, 0.0, 0.0, 0.0));
      }
      sy += v.x;
      ss += v.y;
    }
  imageStore(oy2, g, vec4(0.25 * sy, 0.0, 0.0, 0.0));
  imageStore(os2, g, vec4(0.25 * ss * P.ratio2, 0.0, 0.0, 0.0));
}
