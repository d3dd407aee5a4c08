// A reduced plane brought back up by k, bilinearly by hand (linear filtering of float images is
// optional on devices): sample centres at (s + 0.5) k, coordinates clamped.
// prm: k, scale.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D out_;
layout(set = 0, binding = 2, std430) readonly buffer Prm { FilmUpPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  float k = prm.k;
  ivec2 size = textureSize(src, 0);
  vec2 f = clamp((vec2(q) + 0.5) / k - 0.5, vec2(0.0), vec2(size - 1));
  ivec2 i = min(ivec2(f), size - 1);
  ivec2 j = min(i + 1, size - 1);
  vec2 t = f - vec2(i);
  float a = texelFetch(src, i, 0).x, b = texelFetch(src, ivec2(j.x, i.y), 0).x;
  float c = texelFetch(src, ivec2(i.x, j.y), 0).x, d = texelFetch(src, j, 0).x;
  float v = mix(mix(a, b, t.x), mix(c, d, t.x), t.y);
  imageStore(out_, q, vec4(v * prm.scale));
}
