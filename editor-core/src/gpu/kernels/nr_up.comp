// Back up the pyramid: the finer level's result plus the coarser level's difference read
// bilinearly at the finer pixel's centre, blended with `back` by the amount (lib_nrup).
// With UP_BLUR_ROWS set it writes instead the row pass of the sharpening blur of that result
// (conv_h's sums in conv_h's order, the weights bound at binding 5), so the full-size result
// is neither written nor read again: the join takes the step itself.
layout(set = 0, binding = 0) uniform texture2D u;
layout(set = 0, binding = 1) uniform texture2D e;
layout(set = 0, binding = 2) uniform texture2D back;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 4, std430) readonly buffer Prm { NrUpPrm prm; };
layout(set = 0, binding = 5, std430) readonly buffer Weights { float k[]; };
layout(constant_id = 0) const int UP_BLUR_ROWS = 0;
float up_u(ivec2 p) { return texelFetch(u, p, 0).x; }
float up_back(ivec2 p) { return texelFetch(back, p, 0).x; }
float up_e(ivec2 p) { return texelFetch(e, p, 0).x; }
ivec2 up_e_size() { return textureSize(e, 0); }
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// Outputs per invocation, neighbours along a row.
const int UP_RUN = 8;

float up_clamped(int x, int y, int hi, vec2 phase) {
  return nr_up_at(ivec2(clamp(x, 0, hi), y), phase, prm.amount);
}

void blur_rows() {
  ivec2 size = imageSize(dst);
  int r = clamp((int(k.length()) - 1) / 2, 0, 12);
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(UP_RUN, 1);
  if (any(greaterThanEqual(g, size))) return;
  vec2 phase = vec2(prm.phase_x, prm.phase_y);
  int hi = size.x - 1;
  int p = g.x - r;
  // Two windows of four, each summed as conv_h sums its four.
  vec4 a = vec4(up_clamped(p, g.y, hi, phase), up_clamped(p + 1, g.y, hi, phase),
                up_clamped(p + 2, g.y, hi, phase), up_clamped(p + 3, g.y, hi, phase));
  vec4 c = vec4(up_clamped(p + 4, g.y, hi, phase), up_clamped(p + 5, g.y, hi, phase),
                up_clamped(p + 6, g.y, hi, phase), up_clamped(p + 7, g.y, hi, phase));
  vec4 s = vec4(0.0);
  vec4 t = vec4(0.0);
  for (int j = 0;; ++j) {
    s += k[j] * a;
    t += k[j] * c;
    if (j == 2 * r) break;
    a = vec4(a.yzw, c.x);
    c = vec4(c.yzw, up_clamped(p + j + 8, g.y, hi, phase));
  }
  for (int i = 0; i < 4; ++i)
    if (g.x + i < size.x) imageStore(dst, g + ivec2(i, 0), vec4(s[i], 0.0, 0.0, 0.0));
  for (int i = 0; i < 4; ++i)
    if (g.x + 4 + i < size.x) imageStore(dst, g + ivec2(4 + i, 0), vec4(t[i], 0.0, 0.0, 0.0));
}

// The step for UP_RUN pixels of a row. They share their two coarser rows and, two by two,
// their coarser columns: the six columns they touch are read once (12 reads where the pixels
// one by one make 32), a CPU device paying for every read. The run starts at an even x, so
// which column each pixel takes depends only on the phase (a select, not a branch).
void up_row_run() {
  ivec2 size = imageSize(dst);
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(UP_RUN, 1);
  if (any(greaterThanEqual(g, size))) return;
  // The parameters once: a CPU device reads a storage buffer lane by lane.
  NrUpPrm P = prm;
  vec2 phase = vec2(P.phase_x, P.phase_y);
  ivec2 a, b;
  vec2 f;
  nr_up_place(g, phase, a, b, f);
  int px = int(P.phase_x);
  bool odd = px != 0;
  // The pixel at x takes the coarser columns ((x + px + 1) >> 1) - 1 and one more, clamped.
  int base = ((g.x + px + 1) >> 1) - 1;
  int n = up_e_size().x - 1;
  vec2 col[6];
  for (int m = 0; m < 6; ++m) {
    int cx = clamp(base + m, 0, n);
    col[m] = vec2(up_e(ivec2(cx, a.y)), up_e(ivec2(cx, b.y)));
  }
  for (int j = 0; j < UP_RUN; ++j) {
    ivec2 q = g + ivec2(j, 0);
    if (q.x >= size.x) break;
    nr_up_place(q, phase, a, b, f);
    vec2 ca = odd ? col[j >> 1] : col[(j + 1) >> 1];
    vec2 cb = odd ? col[(j >> 1) + 1] : col[((j + 1) >> 1) + 1];
    float top = nr_up_lerp(ca.x, cb.x, f.x);
    float bot = nr_up_lerp(ca.y, cb.y, f.x);
    float v = nr_up_finish(q, nr_up_lerp(top, bot, f.y), P.amount);
    imageStore(dst, q, vec4(v, 0.0, 0.0, 0.0));
  }
}

void main() {
  if (UP_BLUR_ROWS != 0)
    blur_rows();
  else
    up_row_run();
}
