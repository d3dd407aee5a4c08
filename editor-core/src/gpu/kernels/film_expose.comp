// The film's three layer exposures of the scene light behind each pixel (its area's level from
// the guided filter), with coverage in alpha, and what each layer's halation starts from: the
// exposure where the photo shows nearly clipped light.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D un;
layout(set = 0, binding = 2) uniform texture2D ma;
layout(set = 0, binding = 3) uniform texture2D mb;
layout(set = 0, binding = 4, rgba32f) uniform writeonly image2D e_out;
layout(set = 0, binding = 5, rgba32f) uniform writeonly image2D halo;
layout(set = 0, binding = 6, std430) readonly buffer Flm { float flm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(e_out)))) return;
  vec4 t = texelFetch(src, q, 0);
  vec4 u = texelFetch(un, q, 0);
  float area = texelFetch(ma, q, 0).x * u.w + texelFetch(mb, q, 0).x;
  vec3 lin = fl_scene(u.rgb, area);
  vec3 x = vec3(fl_exposure(lin, 0), fl_exposure(lin, 1), fl_exposure(lin, 2));
  float a = clamp(t.a, 0.0, 1.0);
  vec3 seen = vec3(fl_decode(t.r), fl_decode(t.g), fl_decode(t.b));
  float c = clamp((max3(seen) - 0.9) / 0.1, 0.0, 1.0);
  imageStore(e_out, q, vec4(x, a));
  imageStore(halo, q, vec4(x * 16.0 * c * c * a, 0.0));
}
