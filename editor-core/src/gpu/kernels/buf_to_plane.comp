// A row-major float buffer of the plane's size into an R32Float plane.
layout(set = 0, binding = 0, std430) readonly buffer Src { float src[]; };
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(dst);
  if (any(greaterThanEqual(g, size))) return;
  imageStore(dst, g, vec4(src[g.y * size.x + g.x], 0.0, 0.0, 0.0));
}
