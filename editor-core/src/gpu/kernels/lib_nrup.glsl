// lib_nrup: one pixel of the step up the pyramid, shared by nr_up and by the joins that take
// the last step themselves (so the full-size result is never written and read back). The
// kernel defines up_u(p) (the finer level's result), up_back(p) (what the amount blends from),
// up_e(p) (the coarser level's difference) and up_e_size(). Whoever reads the coarser values
// blends them with these expressions (nr_up_lerp), so every form gives the same bits.

// Where the pixel falls on the coarser grid: the two corners and the blend's weights.
void nr_up_place(ivec2 g, vec2 phase, out ivec2 a, out ivec2 b, out vec2 f) {
  ivec2 n = up_e_size() - 1;
  vec2 t = (vec2(g) + phase) * 0.5 - 0.25;
  vec2 i0 = floor(t);
  f = t - i0;
  a = clamp(ivec2(i0), ivec2(0), n);
  b = clamp(ivec2(i0) + 1, ivec2(0), n);
}

float nr_up_lerp(float p, float q, float f) { return p * (1.0 - f) + q * f; }

float nr_up_finish(ivec2 g, float r, float amount) {
  float out_v = up_u(g) + r;
  float bk = up_back(g);
  return bk + (out_v - bk) * amount;
}

float nr_up_at(ivec2 g, vec2 phase, float amount) {
  ivec2 a, b;
  vec2 f;
  nr_up_place(g, phase, a, b, f);
  float top = nr_up_lerp(up_e(ivec2(a.x, a.y)), up_e(ivec2(b.x, a.y)), f.x);
  float bot = nr_up_lerp(up_e(ivec2(a.x, b.y)), up_e(ivec2(b.x, b.y)), f.x);
  return nr_up_finish(g, nr_up_lerp(top, bot, f.y), amount);
}
