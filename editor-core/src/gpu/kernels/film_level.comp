// The toned backdrop T undone to the light the develop showed: `un` = (linear ProPhoto, level),
// the level plane and its square for the areas' guided filter.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D un;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D lv;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D lv2;
layout(set = 0, binding = 4, std430) readonly buffer Flm { float flm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(un)))) return;
  vec3 t = fl_shown(texelFetch(src, q, 0).rgb);
  float l = fl_level(t);
  imageStore(un, q, vec4(t, l));
  imageStore(lv, q, vec4(l));
  imageStore(lv2, q, vec4(l * l));
}
