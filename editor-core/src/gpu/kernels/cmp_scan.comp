// The positive of a scanned layer. Until the scan conversion tables are built this pass keeps
// the stored colours. prm: the run's 41-value space block; scn: the scan table.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 2, std430) readonly buffer Prm { float prm[]; };
layout(set = 0, binding = 3, std430) readonly buffer Scn { float scn[]; };
layout(set = 0, binding = 4, std430) readonly buffer Win { int win[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  imageStore(out_, q, texelFetch(src, at(q, textureSize(src, 0)), 0));
}
