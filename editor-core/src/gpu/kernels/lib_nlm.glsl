// lib_nlm: non-local means of a luminance plane. Each 16 x 16 workgroup covers 32 x 32 pixels,
// each thread a 2 x 2 block, so the squared differences of one offset are computed once for
// four pixels. The 48 x 48 source tile (the block plus the search radius 6 and the
// neighbourhood radius 2) sits in workgroup memory, edges extended. The kernel binds src,
// noise, dst and prm (NrNlmPrm) and defines NLM_LINEAR (0 or 1): in the linear form src is the
// linear luminance, compared through its perceptual values (the deviation's units) and
// averaged linear.
const int NL_R = 6;
const int NL_M = 8;
const int NL_B = 32;
const int NL_N = 48;
// The tile as packs of four neighbouring values starting at every even column (24 packs of a
// 50-column row, edges extended). A CPU device reads workgroup memory lane by lane, and a vec4
// costs what a float costs, so a thread reads the 18 values of one tile row that an offset row
// needs in five reads instead of eighteen.
const int NL_P = 24;
shared vec4 nl_pack[NL_N * NL_P];
#if NLM_LINEAR
shared float nl_lin[NL_N * NL_N];
#endif

// Each thread's registers for the offset loop: its 6 x 6 neighbourhood, and the six tile rows
// that one row of offsets compares with (20 values each, enough for all 13 horizontal offsets),
// read once per offset row; nl_offset is called with a constant ox, so every index into them is
// constant.
const int NL_W = 20;
float nl_nb[36];
float nl_win[6 * NL_W];
#if NLM_LINEAR
float nl_lwin[2 * NL_W];
#endif
vec4 nl_k, nl_s2, nl_acc, nl_sum, nl_most;

// The value at tile row 2 + j, column t of the current offset row's window (t = ox + 8 is the
// top left pixel's partner).
float nl_win_value(int j, int t) {
#if NLM_LINEAR
  return nl_lwin[j * NL_W + t];
#else
  return nl_win[(2 + j) * NL_W + t];
#endif
}

// One offset (ox, oy) for the thread's 2 x 2 block: the 5 x 5 neighbourhood distances, their
// weights and the weighted partners. The four sums share their inner three columns and rows,
// and the squares are fused into the sums; the weight exp(max(d / 25 - 2 s², 0) k) is taken as
// exp2(max(d - 50 s², 0) k log2(e) / 25) with the factors folded per pixel (nl_s2, nl_k): a CPU
// device spends most of this loop on arithmetic once the reads are packed.
void nl_offset(int ox, int oy) {
  if (ox == 0 && oy == 0) return;
  float left[6], right[6];
  for (int j = 0; j < 6; ++j) {
    float e[6];
    for (int i = 0; i < 6; ++i) e[i] = nl_nb[j * 6 + i] - nl_win[j * NL_W + ox + NL_R + i];
    float inner = fma(e[4], e[4], fma(e[3], e[3], fma(e[2], e[2], e[1] * e[1])));
    left[j] = fma(e[0], e[0], inner);
    right[j] = fma(e[5], e[5], inner);
  }
  float il = left[1] + left[2] + left[3] + left[4];
  float ir = right[1] + right[2] + right[3] + right[4];
  vec4 d = vec4(il + left[0], ir + right[0], il + left[5], ir + right[5]);
  vec4 w = exp2(max(d - nl_s2, vec4(0.0)) * nl_k);
  int t = ox + NL_R + 2;
  vec4 v = vec4(nl_win_value(0, t), nl_win_value(0, t + 1), nl_win_value(1, t),
                nl_win_value(1, t + 1));
  nl_acc = fma(w, v, nl_acc);
  nl_sum += w;
  nl_most = max(nl_most, w);
}

// Row j of the window: the 20 values of tile row `row` from column 2 lid.x on.
void nl_load_row(int j, int row, int lx) {
  int at = row * NL_P + lx;
  for (int m = 0; m < 5; ++m) {
    vec4 v = nl_pack[at + 2 * m];
    nl_win[j * NL_W + 4 * m] = v.x;
    nl_win[j * NL_W + 4 * m + 1] = v.y;
    nl_win[j * NL_W + 4 * m + 2] = v.z;
    nl_win[j * NL_W + 4 * m + 3] = v.w;
  }
}

void main() {
  ivec2 size = min(textureSize(src, 0), imageSize(dst));
  ivec2 lid = ivec2(gl_LocalInvocationID.xy);
  int x0 = int(gl_WorkGroupID.x) * NL_B - int(prm.phase_x);
  int y0 = (int(gl_WorkGroupID.y) + int(prm.row0)) * NL_B - int(prm.phase_y);
  ivec2 hi = size - 1;
  for (int k = int(gl_LocalInvocationIndex); k < NL_N * NL_P; k += 256) {
    int row = clamp(y0 - NL_M + k / NL_P, 0, hi.y);
    int col = x0 - NL_M + 2 * (k % NL_P);
    vec4 v = vec4(texelFetch(src, ivec2(clamp(col, 0, hi.x), row), 0).x,
                  texelFetch(src, ivec2(clamp(col + 1, 0, hi.x), row), 0).x,
                  texelFetch(src, ivec2(clamp(col + 2, 0, hi.x), row), 0).x,
                  texelFetch(src, ivec2(clamp(col + 3, 0, hi.x), row), 0).x);
#if NLM_LINEAR
    nl_pack[k] = vec4(to_perceptual(v.x), to_perceptual(v.y), to_perceptual(v.z),
                      to_perceptual(v.w));
#else
    nl_pack[k] = v;
#endif
  }
#if NLM_LINEAR
  for (int k = int(gl_LocalInvocationIndex); k < NL_N * NL_N; k += 256) {
    ivec2 q = clamp(ivec2(x0 - NL_M + k % NL_N, y0 - NL_M + k / NL_N), ivec2(0), hi);
    nl_lin[k] = texelFetch(src, q, 0).x;
  }
#endif
  barrier();
  ivec2 p = ivec2(x0, y0) + 2 * lid;
  if (p.x >= size.x || p.y >= size.y) return;

  // The neighbourhood: tile rows 2 lid.y + 6 ... + 11, columns 2 lid.x + 6 ... + 11.
  for (int j = 0; j < 6; ++j) {
    int at = (2 * lid.y + 6 + j) * NL_P + lid.x + 3;
    vec4 a = nl_pack[at];
    vec4 b = nl_pack[at + 1];
    nl_nb[j * 6 + 0] = a.x;
    nl_nb[j * 6 + 1] = a.y;
    nl_nb[j * 6 + 2] = a.z;
    nl_nb[j * 6 + 3] = a.w;
    nl_nb[j * 6 + 4] = b.z;
    nl_nb[j * 6 + 5] = b.w;
  }

  vec4 s = vec4(texelFetch(noise, clamp(p, ivec2(0), hi), 0).x,
                texelFetch(noise, clamp(p + ivec2(1, 0), ivec2(0), hi), 0).x,
                texelFetch(noise, clamp(p + ivec2(0, 1), ivec2(0), hi), 0).x,
                texelFetch(noise, clamp(p + ivec2(1, 1), ivec2(0), hi), 0).x);

  nl_k = -1.0 / max(prm.h * prm.h * s * s, vec4(1e-12)) * (1.442695 / 25.0);
  nl_s2 = 50.0 * s * s;
  nl_acc = vec4(0.0);
  nl_sum = vec4(0.0);
  nl_most = vec4(0.0);
  // The window slides down one tile row per offset row: rows 1 ... 5 move up and only the new
  // bottom row is read (five reads instead of thirty). Before the first offset row, rows 1 ... 5
  // hold the tile rows 2 lid.y ... 2 lid.y + 4.
  for (int j = 1; j < 6; ++j) nl_load_row(j, 2 * lid.y + j - 1, lid.x);
#if NLM_LINEAR
  int lbase = (2 * lid.y + 6) * NL_N + 2 * lid.x + 6;
  for (int t = 2; t < 2 * NL_R + 4; ++t)
    nl_lwin[NL_W + t] = nl_lin[lbase + (2 - NL_R) * NL_N + t - NL_R];
#endif
  for (int oy = -NL_R; oy <= NL_R; ++oy) {
    // Tile rows 2 lid.y + 6 + oy + j, columns 2 lid.x + t for t in 0 ... 19.
    for (int j = 0; j < 5; ++j)
      for (int t = 0; t < NL_W; ++t) nl_win[j * NL_W + t] = nl_win[(j + 1) * NL_W + t];
    nl_load_row(5, 2 * lid.y + 11 + oy, lid.x);
#if NLM_LINEAR
    for (int t = 2; t < 2 * NL_R + 4; ++t) {
      nl_lwin[t] = nl_lwin[NL_W + t];
      nl_lwin[NL_W + t] = nl_lin[lbase + (oy + 3) * NL_N + t - NL_R];
    }
#endif
    nl_offset(-6, oy);
    nl_offset(-5, oy);
    nl_offset(-4, oy);
    nl_offset(-3, oy);
    nl_offset(-2, oy);
    nl_offset(-1, oy);
    nl_offset(0, oy);
    nl_offset(1, oy);
    nl_offset(2, oy);
    nl_offset(3, oy);
    nl_offset(4, oy);
    nl_offset(5, oy);
    nl_offset(6, oy);
  }
  vec4 acc = nl_acc, sum = nl_sum, most = nl_most;
#if NLM_LINEAR
  int centre = (2 * lid.y + 8) * NL_N + 2 * lid.x + 8;  // the top left pixel
  vec4 c = vec4(nl_lin[centre], nl_lin[centre + 1], nl_lin[centre + NL_N],
                nl_lin[centre + NL_N + 1]);
#else
  vec4 c = vec4(nl_nb[14], nl_nb[15], nl_nb[20], nl_nb[21]);
#endif
  vec4 own = max(most, vec4(1e-6));
  vec4 res = c + ((acc + own * c) / (sum + own) - c) * prm.amount;
  ivec2 at[4] = ivec2[4](p, p + ivec2(1, 0), p + ivec2(0, 1), p + ivec2(1, 1));
  for (int n = 0; n < 4; ++n)
    if (all(greaterThanEqual(at[n], ivec2(0))) && all(lessThan(at[n], size)))
      imageStore(dst, at[n], vec4(res[n], 0.0, 0.0, 0.0));
}
