// The Richardson-Lucy ratio of the observed signal to the blurred estimate (the centre's and
// the corners' blur mixed by the pixel's place), left at 1 where the residual is within the
// noise.
layout(set = 0, binding = 0) uniform texture2D obs;
layout(set = 0, binding = 1) uniform texture2D bc;
layout(set = 0, binding = 2) uniform texture2D be;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 4, std430) readonly buffer Prm { CapRatioPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  float t = cap_r2(g, prm.left, prm.top, prm.W, prm.H);
  float o = texelFetch(obs, g, 0).x;
  float c = texelFetch(bc, g, 0).x;
  float b = c + (texelFetch(be, g, 0).x - c) * t;
  float r = o / max(b, 1e-6);
  float dev = prm.noise * sqrt(max(o / 0.18, 0.05));
  float z = (o - b) / max(prm.damping * dev, 1e-9);
  float u = min(z * z, 1.0);
  imageStore(dst, g, vec4(1.0 + (r - 1.0) * u, 0.0, 0.0, 0.0));
}
