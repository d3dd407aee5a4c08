// A found fringe takes the colour of the non-fringe colour around it, never more colourful than
// it was, its lightness kept; or, with the view on, the image in grey with the fringes painted
// magenta and green. The parameters are the FringeApplyPrm block.
layout(set = 0, binding = 0) uniform texture2D lin;
layout(set = 0, binding = 1) uniform texture2D lab;
layout(set = 0, binding = 2) uniform texture2D around;
layout(set = 0, binding = 3) uniform texture2D masks;
layout(set = 0, binding = 4, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 5, std430) readonly buffer Prm { FringeApplyPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec4 light = texelFetch(lin, g, 0);
  vec3 c = texelFetch(lab, g, 0).xyz;
  vec4 mk = texelFetch(masks, g, 0);
  float back[9];
  for (int i = 0; i < 9; ++i) back[i] = prm.from_lms[i];
  if (prm.view > 0.5) {
    float pm = min(mk.y, 1.0);
    float gm = min(mk.z, 1.0);
    const float k = 0.18;
    float p = radians(330.0);
    float q = radians(140.0);
    vec3 v = vec3(0.35 + 0.45 * c.x * (1.0 - 0.3 * min(pm + gm, 1.0)),
                  k * (pm * cos(p) + gm * cos(q)), k * (pm * sin(p) + gm * sin(q)));
    imageStore(dst, g, vec4(max(oklab_rgb(back, v), vec3(0.0)), light.w));
    return;
  }
  float m = mk.x;
  if (m <= 1e-4) {
    imageStore(dst, g, light);
    return;
  }
  vec3 a = texelFetch(around, g, 0).xyz;
  vec2 rep = a.z > 1e-6 ? a.xy / a.z : vec2(0.0);
  rep *= sstep(prm.around_from, prm.around_to, a.z);
  float c0 = length(c.yz);
  float cr = length(rep);
  if (cr > c0 && cr > 0.0) rep *= c0 / cr;
  vec2 ab = c.yz + (rep - c.yz) * m;
  imageStore(dst, g, vec4(max(oklab_rgb(back, vec3(c.x, ab)), vec3(0.0)), light.w));
}
