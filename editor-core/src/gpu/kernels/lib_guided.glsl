// lib_guided: the guided filter's linear model of a mean m = (mean i, mean p, mean i p, mean i i): the
// slope a and offset b of p against the guide i, written (a, b, 0, 0).
vec4 guided_model(vec4 m, float eps) {
  float a = (m.z - m.x * m.y) / (m.w - m.x * m.x + eps);
  return vec4(a, m.y - a * m.x, 0.0, 0.0);
}
