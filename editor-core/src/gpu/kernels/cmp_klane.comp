// The K lane of a layer: its K plane's stored light value (1 - K) in the three colour channels
// with the layer's own alpha; white (no black) without a K plane. prm: KlanePrm.
layout(set = 0, binding = 0) uniform texture2D px;
layout(set = 0, binding = 1) uniform texture2D kp;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 3, std430) readonly buffer Prm { KlanePrm prm; };
layout(set = 0, binding = 4, std430) readonly buffer Win { WinPrm win; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  float a = texelFetch(px, at(q, textureSize(px, 0)), 0).a;
  float v = 1.0;
  if (prm.has_k_plane != 0u) v = texelFetch(kp, at(q, textureSize(kp, 0)), 0).r;
  imageStore(out_, q, vec4(v, v, v, a));
}
