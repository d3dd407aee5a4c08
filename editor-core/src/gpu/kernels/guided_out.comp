// The guided filter's output: the averaged model (a, b) applied to the guide.
layout(set = 0, binding = 0) uniform texture2D model;
layout(set = 0, binding = 1) uniform texture2D guide;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  if (any(greaterThanEqual(g, textureSize(model, 0))) || any(greaterThanEqual(g, textureSize(guide, 0)))) return;
  vec2 m = texelFetch(model, g, 0).xy;
  imageStore(dst, g, vec4(m.x * texelFetch(guide, g, 0).x + m.y, 0.0, 0.0, 0.0));
}
