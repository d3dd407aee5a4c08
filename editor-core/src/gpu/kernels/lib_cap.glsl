// Where a pixel of the frame lies between the whole image's centre (0) and its corners (1), by
// squared distance; the blur's σ blends by it. p: left, top, W, H.
float cap_r2(ivec2 g, float left, float top, float W, float H) {
  float cx = W / 2.0;
  float cy = H / 2.0;
  float dx = left + float(g.x) + 0.5 - cx;
  float dy = top + float(g.y) + 0.5 - cy;
  return clamp((dx * dx + dy * dy) / (cx * cx + cy * cy), 0.0, 1.0);
}
