// The offset rows' loop is unrolled by attribute (see main).
#extension GL_EXT_control_flow_attributes : require
// lib_nlm: non-local means of a luminance plane. Each workgroup covers 32 x 32 pixels with
// 16 x (32 / NL_H) threads, each thread a block two pixels wide and NL_H high: the squared
// differences of one offset are computed once per row of the block, and its 2 x 2 quads share
// them, so a row is summed once for every two pixels of the column instead of once for every
// pixel of a 2 x 2 block alone. Each quad sums its distances exactly as a lone 2 x 2 block would,
// so the block's height changes no result. The 48 x 48 source tile (the block plus the search
// radius 6 and the neighbourhood radius 2) sits in workgroup memory, edges extended. The kernel
// binds src, noise, dst and prm (NrNlmPrm) and defines NLM_LINEAR (0 or 1): in the linear form
// src is the linear luminance, compared through its perceptual values (the deviation's units)
// and averaged linear. The kernel also binds coarse and diff: with prm.diff set, each quad
// writes the coarser level's difference at the coarser pixel it makes up (nl_diff_store).
const int NL_R = 6;
const int NL_M = 8;
const int NL_B = 32;
const int NL_N = 48;
// The block's height (even) and its quads; the rows of distances it needs; the workgroup's
// threads. The entry files declare the workgroup as 16 x (NL_B / NL_H).
const int NL_H = 4;
const int NL_Q = NL_H / 2;
const int NL_ROWS = NL_H + 4;
const int NL_THREADS = 16 * (NL_B / NL_H);
// The tile as packs of four neighbouring values starting at every even column (24 packs of a
// 50-column row, edges extended). A CPU device reads workgroup memory lane by lane, and a vec4
// costs what a float costs, so a thread reads the 18 values of one tile row that an offset row
// needs in five reads instead of eighteen.
const int NL_P = 24;
shared vec4 nl_pack[NL_N * NL_P];
#if NLM_LINEAR
// The linear partners as packs of four values, one at every fourth column from tile column 2,
// over the tile rows 2 ... 45 that partners come from: 8.4 KB (packs at every even column, as
// nl_pack's, would take the two past the 32 KB of workgroup memory a CPU device offers). A
// thread's 14 partners of a row start at column 2 lid.x + 2, on a pack's first value for an even
// lid.x and on its third for an odd one: it reads five packs and picks, where reading the values
// one by one took a read each. The pass took about a fifth less time so, to the same bits.
const int NL_LP = 12;
const int NL_LROWS = NL_N - 4;
shared vec4 nl_lpack[NL_LROWS * NL_LP];
#endif

// Each thread's registers for the offset loop: its 6 x NL_ROWS neighbourhood, and the NL_ROWS
// tile rows that one row of offsets compares with (20 values each, enough for all 13 horizontal
// offsets), read once per offset row; nl_offset is called with a constant ox, so every index
// into them is constant.
const int NL_W = 20;
float nl_nb[6 * NL_ROWS];
float nl_win[NL_ROWS * NL_W];
#if NLM_LINEAR
float nl_lwin[NL_H * NL_W];
#endif
// Per quad: the folded weight factors and the sums.
vec4 nl_k[NL_Q], nl_s2[NL_Q], nl_acc[NL_Q], nl_sum[NL_Q], nl_most[NL_Q];

// The partner value of the block's row r at column t of the current offset row's window (t =
// ox + 8 is the left pixel's partner).
float nl_win_value(int r, int t) {
#if NLM_LINEAR
  return nl_lwin[r * NL_W + t];
#else
  return nl_win[(2 + r) * NL_W + t];
#endif
}

// One offset (ox, oy) for the thread's block: the 5 x 5 neighbourhood distances, their weights
// and the weighted partners. Each quad's four sums share their inner three columns and rows,
// and the squares are fused into the sums; the weight exp(max(d / 25 - 2 s², 0) k) is taken as
// exp2(max(d - 50 s², 0) k log2(e) / 25) with the factors folded per pixel (nl_s2, nl_k): a CPU
// device spends most of this loop on arithmetic once the reads are packed.
void nl_offset(int ox, int oy) {
  if (ox == 0 && oy == 0) return;
  float left[NL_ROWS], right[NL_ROWS];
  for (int j = 0; j < NL_ROWS; ++j) {
    float e[6];
    for (int i = 0; i < 6; ++i) e[i] = nl_nb[j * 6 + i] - nl_win[j * NL_W + ox + NL_R + i];
    float inner = fma(e[4], e[4], fma(e[3], e[3], fma(e[2], e[2], e[1] * e[1])));
    left[j] = fma(e[0], e[0], inner);
    right[j] = fma(e[5], e[5], inner);
  }
  int t = ox + NL_R + 2;
  for (int q = 0; q < NL_Q; ++q) {
    int j = 2 * q;
    float il = left[j + 1] + left[j + 2] + left[j + 3] + left[j + 4];
    float ir = right[j + 1] + right[j + 2] + right[j + 3] + right[j + 4];
    vec4 d = vec4(il + left[j], ir + right[j], il + left[j + 5], ir + right[j + 5]);
    vec4 w = exp2(max(d - nl_s2[q], vec4(0.0)) * nl_k[q]);
    vec4 v = vec4(nl_win_value(j, t), nl_win_value(j, t + 1), nl_win_value(j + 1, t),
                  nl_win_value(j + 1, t + 1));
    nl_acc[q] = fma(w, v, nl_acc[q]);
    nl_sum[q] += w;
    nl_most[q] = max(nl_most[q], w);
  }
}

#if NLM_LINEAR
// Row r of the linear window: the 14 values of tile row `row` from column 2 lid.x + 2 on, at
// t = 2 ... 15.
void nl_load_lin(int r, int row, int lx) {
  int at = (row - 2) * NL_LP + lx / 2;
  float v[20];
  for (int m = 0; m < 5; ++m) {
    vec4 p = nl_lpack[at + m];
    v[4 * m] = p.x;
    v[4 * m + 1] = p.y;
    v[4 * m + 2] = p.z;
    v[4 * m + 3] = p.w;
  }
  bool odd = (lx & 1) != 0;
  for (int t = 0; t < 14; ++t) nl_lwin[r * NL_W + 2 + t] = odd ? v[t + 2] : v[t];
}
#endif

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

// The difference one level up, made from the quad at pq (its top left, res its four results by
// rows): the coarser level's denoised value less the quad's mean, at the coarser pixel the quad
// makes up (the quads lie on the coarser grid's blocks: x0 and y0 take the phase). The quad's
// pixels outside the level are those a clamped read takes, the quad's edge pixels; the sums run
// in the CPU twin's order, so the difference is its to the bit, and a pass of its own is spared.
void nl_diff_store(ivec2 pq, vec4 res, ivec2 size) {
  ivec2 g = (pq + ivec2(int(prm.phase_x), int(prm.phase_y))) / 2;
  if (any(greaterThanEqual(g, imageSize(diff)))) return;
  float s = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      ivec2 c = clamp(pq + ivec2(i, j), ivec2(0), size - 1) - pq;
      s += res[c.x + 2 * c.y];
    }
  imageStore(diff, g, vec4(texelFetch(coarse, g, 0).x - 0.25 * s, 0.0, 0.0, 0.0));
}

void main() {
  ivec2 size = min(textureSize(src, 0), imageSize(dst));
  ivec2 lid = ivec2(gl_LocalInvocationID.xy);
  int x0 = int(gl_WorkGroupID.x) * NL_B - int(prm.phase_x);
  int y0 = (int(gl_WorkGroupID.y) + int(prm.row0)) * NL_B - int(prm.phase_y);
  ivec2 hi = size - 1;
  for (int k = int(gl_LocalInvocationIndex); k < NL_N * NL_P; k += NL_THREADS) {
    int row = clamp(y0 - NL_M + k / NL_P, 0, hi.y);
    int col = x0 - NL_M + 2 * (k % NL_P);
    vec4 v = vec4(texelFetch(src, ivec2(clamp(col, 0, hi.x), row), 0).x,
                  texelFetch(src, ivec2(clamp(col + 1, 0, hi.x), row), 0).x,
                  texelFetch(src, ivec2(clamp(col + 2, 0, hi.x), row), 0).x,
                  texelFetch(src, ivec2(clamp(col + 3, 0, hi.x), row), 0).x);
#if NLM_LINEAR
    nl_pack[k] = vec4(to_perceptual(v.x), to_perceptual(v.y), to_perceptual(v.z),
                      to_perceptual(v.w));
    // Every other pack from column 2 on is a linear pack too, read once for both.
    int tile_row = k / NL_P, j = k % NL_P;
    if ((j & 1) == 1 && tile_row >= 2 && tile_row < NL_LROWS + 2)
      nl_lpack[(tile_row - 2) * NL_LP + j / 2] = v;
#else
    nl_pack[k] = v;
#endif
  }
  barrier();
  int by = NL_H * lid.y;  // the block's first row in the tile, less NL_M
  ivec2 p = ivec2(x0 + 2 * lid.x, y0 + by);
  if (p.x >= size.x || p.y >= size.y) return;

  // The neighbourhood: tile rows by + 6 ... by + NL_H + 9, columns 2 lid.x + 6 ... + 11.
  for (int j = 0; j < NL_ROWS; ++j) {
    int at = (by + 6 + j) * NL_P + lid.x + 3;
    vec4 a = nl_pack[at];
    vec4 b = nl_pack[at + 1];
    nl_nb[j * 6 + 0] = a.x;
    nl_nb[j * 6 + 1] = a.y;
    nl_nb[j * 6 + 2] = a.z;
    nl_nb[j * 6 + 3] = a.w;
    nl_nb[j * 6 + 4] = b.z;
    nl_nb[j * 6 + 5] = b.w;
  }

  for (int q = 0; q < NL_Q; ++q) {
    ivec2 pq = p + ivec2(0, 2 * q);
    vec4 s = vec4(texelFetch(noise, clamp(pq, ivec2(0), hi), 0).x,
                  texelFetch(noise, clamp(pq + ivec2(1, 0), ivec2(0), hi), 0).x,
                  texelFetch(noise, clamp(pq + ivec2(0, 1), ivec2(0), hi), 0).x,
                  texelFetch(noise, clamp(pq + ivec2(1, 1), ivec2(0), hi), 0).x);
    nl_k[q] = -1.0 / max(prm.h * prm.h * s * s, vec4(1e-12)) * (1.442695 / 25.0);
    nl_s2[q] = 50.0 * s * s;
    nl_acc[q] = vec4(0.0);
    nl_sum[q] = vec4(0.0);
    nl_most[q] = vec4(0.0);
  }
  // The window slides down one tile row per offset row: rows 1 ... NL_ROWS - 1 move up and only
  // the new bottom row is read. Before the first offset row, rows 1 ... NL_ROWS - 1 hold the
  // tile rows by ... by + NL_ROWS - 2. The offset rows are unrolled so that the slide is only a
  // renaming of the window's values: left as a loop, a CPU device moved the 140 values through
  // memory at every row (about an eighth of the pass), the compile taking longer instead.
  for (int j = 1; j < NL_ROWS; ++j) nl_load_row(j, by + j - 1, lid.x);
#if NLM_LINEAR
  // The linear partners of the block's rows: row r holds tile row by + 8 + oy + r.
  for (int r = 1; r < NL_H; ++r) nl_load_lin(r, by + 1 + r, lid.x);
#endif
  [[unroll]] for (int oy = -NL_R; oy <= NL_R; ++oy) {
    // Tile rows by + 6 + oy + j, columns 2 lid.x + t for t in 0 ... 19.
    for (int j = 0; j < NL_ROWS - 1; ++j)
      for (int t = 0; t < NL_W; ++t) nl_win[j * NL_W + t] = nl_win[(j + 1) * NL_W + t];
    nl_load_row(NL_ROWS - 1, by + NL_ROWS + 5 + oy, lid.x);
#if NLM_LINEAR
    for (int r = 0; r < NL_H - 1; ++r)
      for (int t = 2; t < 2 * NL_R + 4; ++t) nl_lwin[r * NL_W + t] = nl_lwin[(r + 1) * NL_W + t];
    nl_load_lin(NL_H - 1, by + 8 + oy + NL_H - 1, lid.x);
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
  for (int q = 0; q < NL_Q; ++q) {
    vec4 acc = nl_acc[q], sum = nl_sum[q], most = nl_most[q];
#if NLM_LINEAR
    // The quad's pixels: tile rows by + 8 + 2q and the next, columns 2 lid.x + 8 and the next,
    // both in one pack (column 2 lid.x + 8 is a pack's third value for an even lid.x).
    int pk = (by + 6 + 2 * q) * NL_LP + (2 * lid.x + 6) / 4;
    vec4 top = nl_lpack[pk], bottom = nl_lpack[pk + NL_LP];
    vec4 c = (lid.x & 1) == 0 ? vec4(top.zw, bottom.zw) : vec4(top.xy, bottom.xy);
#else
    int j = 2 * q + 2;
    vec4 c = vec4(nl_nb[j * 6 + 2], nl_nb[j * 6 + 3], nl_nb[j * 6 + 8], nl_nb[j * 6 + 9]);
#endif
    vec4 own = max(most, vec4(1e-6));
    vec4 res = c + ((acc + own * c) / (sum + own) - c) * prm.amount;
    ivec2 pq = p + ivec2(0, 2 * q);
    ivec2 at[4] = ivec2[4](pq, pq + ivec2(1, 0), pq + ivec2(0, 1), pq + ivec2(1, 1));
    for (int n = 0; n < 4; ++n)
      if (all(greaterThanEqual(at[n], ivec2(0))) && all(lessThan(at[n], size)))
        imageStore(dst, at[n], vec4(res[n], 0.0, 0.0, 0.0));
    if (prm.diff != 0.0) nl_diff_store(pq, res, size);
  }
}
