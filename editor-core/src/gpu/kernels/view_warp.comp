// The view part of a raw layer with geometry edits, sampled from its developed part through one
// projective map: colours weighted by their alpha (premultiplied) and mixed bilinearly, so that
// the layer's edge fades without darkening; everything outside the developed part, and where the
// map looks past the horizon, is transparent. The CPU twin is transform::sample.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { ViewWarpPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;

vec4 premultiplied(ivec2 p, ivec2 size) {
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) return vec4(0.0);
  vec4 t = texelFetch(src, p, 0);
  return vec4(t.rgb * t.a, t.a);
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  float x = float(g.x) + 0.5;
  float y = float(g.y) + 0.5;
  float w = prm.h[6] * x + prm.h[7] * y + prm.h[8];
  if (w <= 1e-9) {
    imageStore(dst, g, vec4(0.0));
    return;
  }
  vec2 f = vec2((prm.h[0] * x + prm.h[1] * y + prm.h[2]) / w, (prm.h[3] * x + prm.h[4] * y + prm.h[5]) / w) -
           vec2(0.5);
  vec2 i = floor(f);
  vec2 t = f - i;
  ivec2 p = ivec2(i);
  ivec2 size = textureSize(src, 0);
  vec4 a = mix(premultiplied(p, size), premultiplied(p + ivec2(1, 0), size), t.x);
  vec4 b = mix(premultiplied(p + ivec2(0, 1), size), premultiplied(p + ivec2(1, 1), size), t.x);
  vec4 o = mix(a, b, t.y);
  imageStore(dst, g, o.a > 1e-6 ? vec4(o.rgb / o.a, min(o.a, 1.0)) : vec4(0.0));
}
