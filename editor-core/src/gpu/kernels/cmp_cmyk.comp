// Display values for a CMYK composite. The light values of C, M and Y (from the colour result) and
// of K (the K result's first channel) index the display grid with quadrilinear interpolation,
// giving working-space RGB clamped to 0..1; alpha comes from the colour result. With n nodes per
// ink, node (a, b, c, d) stores three floats starting at 3 * (a + n * (b + n * (c + n * d))).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D k_src;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 3, std430) readonly buffer Prm { CmykPrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Grid { float grid[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  vec4 s = texelFetch(src, q, 0);
  float k = texelFetch(k_src, q, 0).x;
  int n = int(prm.nodes);
  vec4 light = vec4(s.rgb, k);
  // NaN reads 0, as the CPU lookup has it.
  for (int c = 0; c < 4; ++c)
    if (isnan(light[c])) light[c] = 0.0;
  vec4 f = clamp(light, 0.0, 1.0) * float(n - 1);
  ivec4 i0 = min(ivec4(floor(f)), ivec4(n - 2));
  vec4 t = f - vec4(i0);
  vec3 acc = vec3(0.0);
  for (int corner = 0; corner < 16; ++corner) {
    float w = 1.0;
    int node = 0, stride = 1;
    for (int c = 0; c < 4; ++c) {
      bool up = ((corner >> c) & 1) != 0;
      w *= up ? t[c] : 1.0 - t[c];
      node += (i0[c] + (up ? 1 : 0)) * stride;
      stride *= n;
    }
    acc += w * vec3(grid[3 * node], grid[3 * node + 1], grid[3 * node + 2]);
  }
  imageStore(out_, q, vec4(clamp(acc, 0.0, 1.0), s.a));
}
