// The adjacency effect on one layer's density: pushed away from its neighbourhood's mean.
// prm: layer, amplitude.
layout(set = 0, binding = 0) uniform texture2D d;
layout(set = 0, binding = 1) uniform texture2D s;
layout(set = 0, binding = 2) uniform texture2D n;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 4, std430) readonly buffer Prm { FilmAdjPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  int l = int(prm.layer);
  vec4 c = texelFetch(d, q, 0);
  float v = c[l];
  float cov = texelFetch(n, q, 0).x;
  float m = cov > 1e-4 ? texelFetch(s, q, 0).x / cov : v;
  c[l] = v + prm.amplitude * (v - m);
  imageStore(out_, q, c);
}
