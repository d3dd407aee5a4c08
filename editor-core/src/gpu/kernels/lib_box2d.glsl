// lib_box2d: Square shrinking means of radius r <= 8 in two plain passes. A CPU device runs a
// pass with workgroup memory and a barrier at about twice the cost of plain passes, so the
// rows are summed first (zero outside the image, so only pixels inside count), then each
// column pass sums 2r + 1 row sums (zero outside) and divides by the pixels inside the window.
// Every sum is taken in the order of the one-pass form (left to right, then top to bottom), so
// the means are the same to the bit. Each invocation makes B2_RUN neighbouring outputs,
// sliding a window of as many values along them, one load per step: eight share the loads
// at the edges of their windows better than four, which measured 7-25 % more processor time.
//
// Every kernel that defines BOX2D_KERNEL binds prm (w, h, r) and makes the column pass: it
// defines box2d_size() (the written size), box2d_load(p) (a row sum, called only for rows
// inside) and box2d_store(p, m); with BOX2D_PAIR also box2d_load2(p) and box2d_store2(p, m, n),
// the means of two row-sum textures at once; with BOX2D_BEGIN also box2d_begin(), called once
// before the first load, where it can read its parameters into registers (a CPU device reads a
// storage buffer lane by lane, and again for every output once stores come between them). A
// kernel that also defines BOX2D_ROWS_TOO binds src and dst, defines box_rows_load(p) (called
// only for pixels inside) and the constant BOX2D_ROWS, and makes the row sums of src into dst
// instead when that constant is set.
#ifdef BOX2D_KERNEL
// Outputs per invocation; a kernel whose loads cost more than a texel read can take longer runs
// (BOX2D_RUN), which share more of them.
#ifdef BOX2D_RUN
const int B2_RUN = BOX2D_RUN;
#else
const int B2_RUN = 8;
#endif
// The radius fixed into the pipeline, or -1 to take prm's. Fixed, the window loops have known
// lengths and unroll, so the values that slide along the run are renamed instead of moved; the
// additions and their order stay the same, and so do the sums. A kernel that only ever takes
// one radius defines BOX2D_RADIUS instead, so the pipeline made ahead of use is that one.
#ifdef BOX2D_RADIUS
const int B2_RADIUS = BOX2D_RADIUS;
#else
layout(constant_id = 2) const int B2_RADIUS = -1;
#endif

int b2_radius() { return B2_RADIUS >= 0 ? min(B2_RADIUS, 8) : clamp(int(prm.r), 0, 8); }

#ifdef BOX2D_ROWS_TOO
vec4 br_at(ivec2 p, int w) {
  vec4 v = vec4(0.0);
  if (p.x >= 0 && p.x < w) v = box_rows_load(p);
  return v;
}

void b2_rows_main() {
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int r = b2_radius();
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(B2_RUN, 1);
  if (any(greaterThanEqual(g, size))) return;
  ivec2 p = g - ivec2(r, 0);
  vec4 t[B2_RUN];
  vec4 s[B2_RUN];
  for (int k = 0; k + 1 < B2_RUN; ++k) t[k] = br_at(p + ivec2(k, 0), size.x);
  for (int k = 0; k < B2_RUN; ++k) s[k] = vec4(0.0);
  for (int j = 0; j <= 2 * r; ++j) {
    t[B2_RUN - 1] = br_at(p + ivec2(j + B2_RUN - 1, 0), size.x);
    for (int k = 0; k < B2_RUN; ++k) s[k] += t[k];
    for (int k = 0; k + 1 < B2_RUN; ++k) t[k] = t[k + 1];
  }
  for (int k = 0; k < B2_RUN; ++k)
    if (g.x + k < size.x) imageStore(dst, g + ivec2(k, 0), s[k]);
}
#endif

vec4 b2_at(int which, ivec2 p, int h) {
  vec4 v = vec4(0.0);
#ifdef BOX2D_PAIR
  if (p.y >= 0 && p.y < h) v = which == 0 ? box2d_load(p) : box2d_load2(p);
#else
  if (p.y >= 0 && p.y < h) v = box2d_load(p);
#endif
  return v;
}

// The column sums of B2_RUN outputs from g down, of the first (which 0) or second row sums.
void b2_columns(int which, ivec2 g, int r, int h, out vec4 s[B2_RUN]) {
  ivec2 p = g - ivec2(0, r);
  vec4 t[B2_RUN];
  for (int k = 0; k + 1 < B2_RUN; ++k) t[k] = b2_at(which, p + ivec2(0, k), h);
  for (int k = 0; k < B2_RUN; ++k) s[k] = vec4(0.0);
  for (int j = 0; j <= 2 * r; ++j) {
    t[B2_RUN - 1] = b2_at(which, p + ivec2(0, j + B2_RUN - 1), h);
    for (int k = 0; k < B2_RUN; ++k) s[k] += t[k];
    for (int k = 0; k + 1 < B2_RUN; ++k) t[k] = t[k + 1];
  }
}

float b2_count(ivec2 g, int r, int w, int h) {
  return float((min(g.x + r + 1, w) - max(g.x - r, 0)) * (min(g.y + r + 1, h) - max(g.y - r, 0)));
}

void b2_columns_main() {
  // Never past the textures, whatever the block says.
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), box2d_size());
  int w = size.x;
  int h = size.y;
  int r = b2_radius();
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, B2_RUN);
  if (any(greaterThanEqual(g, size))) return;
#ifdef BOX2D_BEGIN
  box2d_begin();
#endif
  vec4 s[B2_RUN];
  b2_columns(0, g, r, h, s);
#ifdef BOX2D_PAIR
  vec4 u[B2_RUN];
  b2_columns(1, g, r, h, u);
#endif
  for (int k = 0; k < B2_RUN; ++k) {
    ivec2 q = g + ivec2(0, k);
    if (q.y >= h) break;
    float count = b2_count(q, r, w, h);
#ifdef BOX2D_PAIR
    box2d_store2(q, s[k] / count, u[k] / count);
#else
    box2d_store(q, s[k] / count);
#endif
  }
}

void main() {
#ifdef BOX2D_ROWS_TOO
  if (BOX2D_ROWS != 0) {
    b2_rows_main();
    return;
  }
#endif
  b2_columns_main();
}
#endif
