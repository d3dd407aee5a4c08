// The binomial weights of the Gaussian pyramids: 5 taps (1, 4, 6, 4, 1) down, and the taps a
// finer pixel takes from its coarser neighbours on the way up (6 at distance 0, 4 at 1, 1 at 2).
const float B5[5] = float[5](1.0, 4.0, 6.0, 4.0, 1.0);

float up_tap(int d) {
  d = abs(d);
  return d == 0 ? 6.0 : d == 1 ? 4.0 : d == 2 ? 1.0 : 0.0;
}

// The coarser one-channel level brought up to (x, y) of the finer one: the nine coarser pixels
// around (x / 2, y / 2), edges repeated, weighted by the taps; the weights sum to 64.
float bring_up1(texture2D coarser, ivec2 q) {
  ivec2 last = textureSize(coarser, 0) - 1;
  ivec2 h = q / 2;
  float s = 0.0;
  for (int j = h.y - 1; j <= h.y + 1; ++j) {
    float fy = up_tap(q.y - 2 * j);
    for (int i = h.x - 1; i <= h.x + 1; ++i) {
      float f = up_tap(q.x - 2 * i) * fy;
      if (f != 0.0) s += f * texelFetch(coarser, clamp(ivec2(i, j), ivec2(0), last), 0).x;
    }
  }
  return s / 64.0;
}

// The same on four channels.
vec4 bring_up4(texture2D coarser, ivec2 q) {
  ivec2 last = textureSize(coarser, 0) - 1;
  ivec2 h = q / 2;
  vec4 s = vec4(0.0);
  for (int j = h.y - 1; j <= h.y + 1; ++j) {
    float fy = up_tap(q.y - 2 * j);
    for (int i = h.x - 1; i <= h.x + 1; ++i) {
      float f = up_tap(q.x - 2 * i) * fy;
      if (f != 0.0) s += f * texelFetch(coarser, clamp(ivec2(i, j), ivec2(0), last), 0);
    }
  }
  return s / 64.0;
}
