// lib_scan4: One-direction means by cumulative sums: a workgroup of 256 covers 256 outputs of one line
// (group x: the tile, group y: the line). Each invocation loads a run of up to four neighbouring
// values of the tile's window and sums it in registers; the runs' totals are scanned by one
// subgroup operation and one workgroup step, and the running sums meet in workgroup memory,
// where each mean is read as the difference of two sums. No sum spans more than 1024 values,
// so r is at most 384. The kernel binds prm (w, h, r), defines SCAN_ROWS (1: along rows) and
// SCAN_EXT (1: extended mean, the edge value outside; 0: shrinking, zero outside), scan_load
// (called only for positions inside) and scan_store, and may define SCAN_WIDTH (1, 2 or 4, the
// default: how many leading channels of scan_load's value are summed; the rest store as 0).
// Compiled only into the kernels that define SCAN_ROWS.
#ifdef SCAN_ROWS
#extension GL_KHR_shader_subgroup_arithmetic : require
// Barriers and workgroup-memory reads at per-invocation addresses are what a scan costs on a
// CPU device, so the work stays in registers and subgroup operations where it can.
#ifndef SCAN_WIDTH
#define SCAN_WIDTH 4
#endif
// Only the channels a kernel sums travel through registers and workgroup memory.
#if SCAN_WIDTH == 1
#define SC_T float
vec4 sc_wide(float m) { return vec4(m, 0.0, 0.0, 0.0); }
#elif SCAN_WIDTH == 2
#define SC_T vec2
vec4 sc_wide(vec2 m) { return vec4(m, 0.0, 0.0); }
#else
#define SC_T vec4
vec4 sc_wide(vec4 m) { return m; }
#endif
// 1 where the host knows the device runs a workgroup as whole subgroups; 0: tested per workgroup.
layout(constant_id = 0) const int SCAN_WHOLE_SUBGROUPS = 0;
// The most values one invocation sums (2 up to r 128, 3 up to 256, 4 above); constant id 1 is
// left to the kernel. A CPU device runs the loads of the runs that are never used otherwise.
layout(constant_id = 2) const int SCAN_RUN = 4;
shared SC_T sc_buf[1024];
shared SC_T sc_tot[256];

SC_T sc_value(int start, int k, int len, int line) {
  int t = start + k;
  SC_T v = SC_T(0.0);
#if SCAN_EXT
  t = clamp(t, 0, len - 1);
  v = SC_T(scan_load(SCAN_ROWS == 1 ? ivec2(t, line) : ivec2(line, t)));
#else
  if (t >= 0 && t < len) v = SC_T(scan_load(SCAN_ROWS == 1 ? ivec2(t, line) : ivec2(line, t)));
#endif
  return v;
}

void main() {
  // Never past the textures, whatever the block says.
  ivec2 size = min(ivec2(int(prm.w), int(prm.h)), min(textureSize(src, 0), imageSize(dst)));
  int r = clamp(int(prm.r), 0, 384);
  int li = int(gl_LocalInvocationID.x);
  int tile = int(gl_WorkGroupID.x) * 256;
  int line = int(gl_WorkGroupID.y);
#if SCAN_ROWS
  int len = size.x;
  int lines = size.y;
#else
  int len = size.y;
  int lines = size.x;
#endif
  // The whole workgroup leaves together, before any barrier.
  if (line >= lines) return;
  int n = min(256 + 2 * r, 1024);
  int start = tile - r;
  int per = (n + 255) / 256;
  // The runs are laid out in the order the subgroup operations add in (subgroup by subgroup,
  // lane by lane), whichever invocations a device groups into a subgroup. Only partial
  // subgroups need the doubling scan of the runs' totals.
  uint sg = gl_SubgroupID;
  uint lane = gl_SubgroupInvocationID;
  bool full = SCAN_WHOLE_SUBGROUPS == 1 || gl_NumSubgroups * gl_SubgroupSize == 256u;
  int a = (full ? int(sg * gl_SubgroupSize + lane) : li) * per;
  SC_T sums[4];
  SC_T run = SC_T(0.0);
  for (int j = 0; j < min(SCAN_RUN, 4); ++j) {
    if (j < per && a + j < n) run += sc_value(start, a + j, len, line);
    sums[j] = run;
  }
  SC_T before = subgroupExclusiveAdd(run);
  if (lane == gl_SubgroupSize - 1u) sc_tot[sg] = before + run;
  barrier();
  if (full) {
    // The earlier subgroups' totals: each lane sums its share of them and the subgroup adds
    // the shares, so no invocation walks the whole list (each read at a computed address costs
    // a CPU device a gather).
    SC_T share = SC_T(0.0);
    for (uint j = lane; j < gl_NumSubgroups; j += gl_SubgroupSize) {
      SC_T t = sc_tot[j];
      share += j < sg ? t : SC_T(0.0);
    }
    before += subgroupAdd(share);
  } else {
    sc_tot[li] = run;
    barrier();
    for (int off = 1; off < 256; off *= 2) {
      SC_T add = li >= off ? sc_tot[li - off] : SC_T(0.0);
      barrier();
      sc_tot[li] += add;
      barrier();
    }
    before = li > 0 ? sc_tot[li - 1] : SC_T(0.0);
  }
  for (int j = 0; j < min(SCAN_RUN, 4); ++j)
    if (j < per && a + j < n) sc_buf[a + j] = sums[j] + before;
  barrier();
  int p = tile + li;
  if (p >= len) return;
  SC_T s = sc_buf[li + 2 * r] - (li > 0 ? sc_buf[li - 1] : SC_T(0.0));
#if SCAN_EXT
  float count = float(2 * r + 1);
#else
  float count = float(min(p + r + 1, len) - max(p - r, 0));
#endif
  scan_store(SCAN_ROWS == 1 ? ivec2(p, line) : ivec2(line, p), sc_wide(s / count));
}
#endif
