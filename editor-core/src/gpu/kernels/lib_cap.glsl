// Where a pixel of the frame lies between the whole image's centre (0) and its corners (1), by
// squared distance; the blur's σ blends by it. p: left, top, W, H.
float cap_r2(ivec2 g, float left, float top, float W, float H) {
  float cx = W / 2.0;
  float cy = H / 2.0;
  float dx = left + float(g.x) + 0.5 - cx;
  float dy = top + float(g.y) + 0.5 - cy;
  return clamp((dx * dx + dy * dy) / (cx * cx + cy * cy), 0.0, 1.0);
}

// cap_r2 for the four pixels of a packed texel g (cap_base).
vec4 cap_r2_packed(ivec2 g, float left, float top, float W, float H) {
  float cx = W / 2.0;
  float cy = H / 2.0;
  vec4 dx = left + vec4(ivec4(4 * g.x) + ivec4(0, 1, 2, 3)) + 0.5 - cx;
  float dy = top + float(g.y) + 0.5 - cy;
  return clamp((dx * dx + dy * dy) / (cx * cx + cy * cy), 0.0, 1.0);
}
