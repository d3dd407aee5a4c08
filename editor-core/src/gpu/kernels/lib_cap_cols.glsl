// The columns half of a Richardson-Lucy step's two Gaussians (see cap_rows), for the four
// outputs g, g + (0, 1), g + (0, 2), g + (0, 3): sc from the rows' .x with the centre's weights,
// se from .y with the corners' (left 0 when RE is -1). The kernel declares the specialisation
// constants RC and RE, the rows texture and the weights k (the centre's, then the corners').
void cap_columns(ivec2 g, ivec2 size, out vec4 sc, out vec4 se) {
  const ivec2 step = ivec2(0, 1);
  int R = RE > RC ? RE : RC;
  ivec2 hi = size - 1;
  ivec2 p = g - R * step;
  vec2 v0 = texelFetch(rows, clamp(p, ivec2(0), hi), 0).xy;
  vec2 v1 = texelFetch(rows, clamp(p + step, ivec2(0), hi), 0).xy;
  vec2 v2 = texelFetch(rows, clamp(p + 2 * step, ivec2(0), hi), 0).xy;
  vec2 v3 = texelFetch(rows, clamp(p + 3 * step, ivec2(0), hi), 0).xy;
  vec4 ax = vec4(v0.x, v1.x, v2.x, v3.x);
  vec4 ay = vec4(v0.y, v1.y, v2.y, v3.y);
  sc = vec4(0.0);
  se = vec4(0.0);
  for (int j = 0;; ++j) {
    if (j >= R - RC && j <= R + RC) sc += k[j - (R - RC)] * ax;
    if (RE >= 0 && j >= R - RE && j <= R + RE) se += k[2 * RC + 1 + j - (R - RE)] * ay;
    if (j == 2 * R) break;
    vec2 v = texelFetch(rows, clamp(p + (j + 4) * step, ivec2(0), hi), 0).xy;
    ax = vec4(ax.yzw, v.x);
    ay = vec4(ay.yzw, v.y);
  }
  if (RE < 0) se = sc;
}
