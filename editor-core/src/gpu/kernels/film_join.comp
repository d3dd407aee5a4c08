// Joins one film layer's exposure: the spread of light in the emulsion (blurred light weighted by
// coverage, divided by the blurred coverage) plus halation, which adds only what spills outside the
// bright region. prm holds the layer index, a blurred flag, the halation strength k and a halation
// on/off flag.
layout(set = 0, binding = 0) uniform texture2D e;
layout(set = 0, binding = 1) uniform texture2D s;
layout(set = 0, binding = 2) uniform texture2D n;
layout(set = 0, binding = 3) uniform texture2D spread;
layout(set = 0, binding = 4) uniform texture2D halo;
layout(set = 0, binding = 5, r32f) uniform writeonly image2D out_;
layout(set = 0, binding = 6, std430) readonly buffer Prm { FilmJoinPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  int l = int(prm.layer);
  float v = texelFetch(e, q, 0)[l];
  if (prm.blurred != 0.0) {
    float cov = texelFetch(n, q, 0).x;
    if (cov > 1e-4) v = texelFetch(s, q, 0).x / cov;
  }
  if (prm.with_halation != 0.0) v += max(texelFetch(spread, q, 0).x - prm.halation * texelFetch(halo, q, 0)[l], 0.0);
  imageStore(out_, q, vec4(v));
}
