// Adds to one level of the output pyramid the coefficients of the four remapped images whose γ
// lie around each pixel's reference level, weighted linearly between neighbouring γ. Below the
// coarsest level the coefficient is the remapped level less its coarser level brought up.
// Each invocation owns its element of the buffer, so no atomics are needed.
layout(set = 0, binding = 0) uniform texture2D level;
layout(set = 0, binding = 1) uniform texture2D remapped;
layout(set = 0, binding = 2) uniform texture2D coarser;
layout(set = 0, binding = 3, std430) buffer Out { float acc[]; };
layout(set = 0, binding = 4, std430) readonly buffer Prm { LlfAcc4Prm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(level, 0);
  if (any(greaterThanEqual(g, size))) return;
  float v = clamp(texelFetch(level, g, 0).x, prm.gamma_lo, prm.gamma_hi);
  vec4 w;
  for (int c = 0; c < 4; ++c) w[c] = max(0.0, 1.0 - abs(v - prm.gamma[c]) / prm.spacing);
  if (all(equal(w, vec4(0.0)))) return;
  vec4 c = texelFetch(remapped, g, 0);
  if (prm.residual < 0.5) c -= bring_up4(coarser, g);
  acc[g.y * size.x + g.x] += dot(w, c);
}
