// Every k-th texel of a one-channel plane, in row-major order, into a float buffer.
// prm: GatherPrm.
layout(set = 0, binding = 0) uniform texture2D plane;
layout(set = 0, binding = 1, std430) buffer Values { float values[]; };
layout(set = 0, binding = 2, std430) readonly buffer Prm { GatherPrm prm; };
//@code
layout(local_size_x = 256, local_size_y = 1) in;
void main() {
  // Invocation k of the global grid, rows of 65,535 groups of 256.
  uint i = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * 65535u * 256u;
  uint w = prm.width;
  uint k = prm.step;
  uint count = prm.count;
  if (i >= count || w == 0u) return;
  uint at = i * k;
  values[i] = texelFetch(plane, ivec2(int(at % w), int(at / w)), 0).x;
}
