// One run of linear and radial parts of a mask, joined in order onto what came before
// (rawmask::coverage). The parameters are the MaskAlphaPrm block, then a MaskPartPrm per part.
layout(set = 0, binding = 0, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 1, std430) readonly buffer Prm {
  MaskAlphaPrm prm;
  MaskPartPrm parts[];
};
layout(set = 0, binding = 2) uniform texture2D before;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

float smooth01(float t) {
  float u = clamp(t, 0.0, 1.0);
  return u * u * (3.0 - 2.0 * u);
}

float linear_value(vec2 p, vec2 a, vec2 b, float px) {
  vec2 ab = b - a;
  float len = length(ab);
  vec2 dir = len > 1e-9 ? ab / len : vec2(0.0, 1.0);
  float along = dot(p - a, dir);
  float span = max(len, px);
  float start = (len - span) * 0.5;
  return 1.0 - smooth01((along - start) / span);
}

float radial_value(vec2 p, vec2 c, vec2 radii, float angle, float feather, float px) {
  float rx = max(radii.x, px);
  float ry = max(radii.y, px);
  vec2 d0 = p - c;
  float cs = cos(angle);
  float sn = sin(angle);
  float u = d0.x * cs + d0.y * sn;
  float v = -d0.x * sn + d0.y * cs;
  float d = sqrt((u / rx) * (u / rx) + (v / ry) * (v / ry));
  float f = clamp(feather, 0.0, 1.0);
  float band = min(max(f, px / min(rx, ry)), 1.0);
  float outer = 1.0 + (band - f) * 0.5;
  return 1.0 - smooth01((d - (outer - band)) / band);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (g.x >= int(prm.width) || g.y >= int(prm.height)) return;
  float px = prm.pixel;
  vec2 p = (vec2(g) + vec2(prm.left, prm.top) + 0.5) * px;
  bool has_before = prm.before > 0.5;
  float v = has_before ? texelFetch(before, g, 0).x : 0.0;
  int n = int(prm.parts);
  for (int i = 0; i < n; ++i) {
    MaskPartPrm q = parts[i];
    vec2 s01 = vec2(q.shape[0], q.shape[1]);
    vec2 s23 = vec2(q.shape[2], q.shape[3]);
    float k = q.kind < 0.5 ? linear_value(p, s01, s23, px)
                           : radial_value(p, s01, s23, q.shape[4], q.shape[5], px);
    if (q.invert > 0.5) k = 1.0 - k;
    float mode = q.mode;
    if ((i == 0 && !has_before) || mode < 0.5)
      v = max(v, k);
    else if (mode < 1.5)
      v = v * (1.0 - k);
    else
      v = v * k;
  }
  imageStore(dst, g, vec4(v * prm.amount, 0.0, 0.0, 0.0));
}
