// The luminance of the camera transform's output for the light as decoded: what the noise was
// measured on.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { NrShotPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  vec3 c = texelFetch(src, g, 0).rgb * vec3(prm.gains[0], prm.gains[1], prm.gains[2]);
  vec3 p = max(c, vec3(0.0));
  vec3 r = vec3(sqrt(p.x * p.y), sqrt(p.y * p.z), sqrt(p.x * p.z));
  float y = prm.lm[0] * c.x + prm.lm[1] * c.y + prm.lm[2] * c.z + prm.lr[0] * r.x +
            prm.lr[1] * r.y + prm.lr[2] * r.z;
  imageStore(dst, g, vec4(y, 0.0, 0.0, 0.0));
}
