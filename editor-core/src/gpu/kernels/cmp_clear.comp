// Transparency: where a composite starts. Every pixel of the frame becomes (0, 0, 0, 0).
layout(set = 0, binding = 0, rgba32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(dst)))) return;
  imageStore(dst, p, vec4(0.0));
}
