// The guide that refines an auto brush along the light's edges: the mean of the three
// channels, gamma 2.2, so that edges in the shadows count as much as in the highlights.
layout(set = 0, binding = 0) uniform texture2D light;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec3 c = texelFetch(light, min(g, textureSize(light, 0) - 1), 0).rgb;
  imageStore(dst, g, vec4(pow(max((c.r + c.g + c.b) / 3.0, 0.0), 1.0 / 2.2), 0.0, 0.0, 0.0));
}
