// Every prm.step-th pixel of a plane, in row-major order from pixel 0: sample k is the first
// channel of pixel k x step. The grid may be two-dimensional when the samples need more than
// 65,535 workgroups across: invocation k = x + y x 65,535 x 256.
// prm: plane width, step and sample count (GatherPrm), all whole numbers held as floats.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, std430) writeonly buffer Samples { float samples[]; };
layout(set = 0, binding = 2, std430) readonly buffer Prm { GatherPrm prm; };
//@code
layout(local_size_x = 256, local_size_y = 1) in;
void main() {
  uint k = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * 65535u * 256u;
  if (k >= uint(prm.count)) return;
  uint w = uint(prm.w);
  uint i = k * uint(prm.step);
  samples[k] = texelFetch(src, ivec2(int(i % w), int(i / w)), 0).r;
}
