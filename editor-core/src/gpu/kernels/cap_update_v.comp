// cap_update on packed planes (cap_base) with the columns half of the ratio's two Gaussians
// summed in: the same step from the rows' sums (cap_rows) without writing the blurred ratios
// out and reading them back. Each invocation makes SPAN texels one above the other, or with RUN
// above 0 a run of up to RUN texels slid down the column (cap_run_next).
layout(constant_id = 0) const int RC = 1;
layout(constant_id = 1) const int RE = -1;
layout(constant_id = 2) const int SPAN = 4;
layout(constant_id = 3) const int RUN = 0;
layout(set = 0, binding = 0) uniform texture2D rows;
layout(set = 0, binding = 1) uniform texture2D est;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { CapUpdatePrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Weights { float k[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// P: the parameters, read once per invocation (a CPU device reads a storage buffer lane by lane).
void update_at(CapUpdatePrm P, ivec2 q, vec4 rc, vec4 re) {
  vec4 t = cap_r2_packed(q, P.left, P.top, P.W, P.H);
  vec4 f = rc + (re - rc) * t;
  imageStore(dst, q, texelFetch(est, q, 0) * clamp(f, 0.5, 2.0));
}

void main() {
  ivec2 size = min(textureSize(est, 0), imageSize(dst));
  CapUpdatePrm P = prm;
  if (RUN > 0) {
    // The column shared evenly among the invocations dispatched down it (runs of at most RUN),
    // so that no lanes of the last workgroup idle.
    int lanes = 16 * int(gl_NumWorkGroups.y);
    int run = (size.y + lanes - 1) / lanes;
    ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, run);
    if (any(greaterThanEqual(g, size))) return;
    vec4 wc[25], we[25];
    float kc[25], ke[25];
    cap_run_weights(RC, 0, kc);
    cap_run_start(g.x, g.y, size.y, RC, wc);
    if (RE >= 0) {
      cap_run_weights(RE, 2 * RC + 1, ke);
      cap_run_start(size.x + g.x, g.y, size.y, RE, we);
    }
    int end = min(g.y + run, size.y);
    for (int y = g.y; y < end; ++y) {
      vec4 rc = cap_run_next(g.x, y, size.y, RC, kc, wc);
      vec4 re = rc;
      if (RE >= 0) re = cap_run_next(size.x + g.x, y, size.y, RE, ke, we);
      update_at(P, ivec2(g.x, y), rc, re);
    }
    return;
  }
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(1, SPAN);
  if (any(greaterThanEqual(g, size))) return;
  vec4 rc[8], re[8];
  cap_columns_both(g, size.x, size.y, rc, re);
  for (int n = 0; n < SPAN; ++n) {
    ivec2 q = g + ivec2(0, n);
    if (q.y < size.y) update_at(P, q, rc[n], re[n]);
  }
}
