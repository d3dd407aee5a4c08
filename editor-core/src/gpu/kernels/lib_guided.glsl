// lib_guided: solves the guided filter's local line from the means m = (i, p, i·p, i·i): p ≈ a·i +
// b, returned as (a, b, 0, 0).
vec4 guided_model(vec4 m, float eps) {
  float a = (m.z - m.x * m.y) / (m.w - m.x * m.x + eps);
  return vec4(a, m.y - a * m.x, 0.0, 0.0);
}

// The guided filter of three inputs p0, p1, p2 under one guide i, from the means
// u = (i, i i, p0, p1) and v = (p2, i p0, i p1, i p2): each slope a_k and offset b_k, written
// (a0, b0, a1, b1) into oa and (a2, b2) into ob.
void guided3_models(vec4 u, vec4 v, float eps, out vec4 oa, out vec4 ob) {
  float var_i = u.y - u.x * u.x + eps;
  float a0 = (v.y - u.x * u.z) / var_i;
  float a1 = (v.z - u.x * u.w) / var_i;
  float a2 = (v.w - u.x * v.x) / var_i;
  oa = vec4(a0, u.z - a0 * u.x, a1, u.w - a1 * u.x);
  ob = vec4(a2, v.x - a2 * u.x, 0.0, 0.0);
}
