// The display form of a composite: the document mode's stored encoding as RGB of the working
// space, clamped to 0..1, alpha kept. prm: the document's mode and space (SpacePrm).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 2, std430) readonly buffer Prm { SpacePrm prm; };
// The mode, when a pipeline is made for one (-1: prm's): drops the other modes' code.
layout(constant_id = 0) const int FIXED_MODE = -1;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

// The space's curve on |v|, the sign kept; pow is undefined at 0, which encodes to 0.
float display_encode(float v) {
  float a = abs(v);
  float e;
  if (prm.power == 0.0) e = a <= 0.0031308 ? 12.92 * a : 1.055 * pow(a, 1.0 / 2.4) - 0.055;
  else e = a <= 0.0 ? 0.0 : pow(a, 1.0 / prm.power);
  return v < 0.0 ? -e : e;
}

float display_lab_inverse(float f) {
  float f3 = f * f * f;
  return f3 > 216.0 / 24389.0 ? f3 : (116.0 * f - 16.0) / (24389.0 / 27.0);
}

void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  vec4 s = texelFetch(src, q, 0);
  int mode = FIXED_MODE >= 0 ? FIXED_MODE : int(prm.mode);
  vec3 rgb = s.rgb;
  if (mode == 1) {
    float c = clamp(s.r, 0.0, 1.0);
    float v = display_encode(c <= 0.0 ? 0.0 : pow(c, 2.2));
    rgb = vec3(v);
  } else if (mode == 2) {
    float fy = (100.0 * s.r + 16.0) / 116.0;
    float fx = fy + (255.0 * s.g - 128.0) / 500.0;
    float fz = fy - (255.0 * s.b - 128.0) / 200.0;
    vec3 xyz = vec3(display_lab_inverse(fx) * 0.9642, display_lab_inverse(fy), display_lab_inverse(fz) * 0.8249);
    for (int i = 0; i < 3; ++i) {
      float lin = prm.from_xyz[3 * i] * xyz.x + prm.from_xyz[3 * i + 1] * xyz.y + prm.from_xyz[3 * i + 2] * xyz.z;
      rgb[i] = display_encode(lin);
    }
  }
  imageStore(out_, q, vec4(clamp(rgb, 0.0, 1.0), s.a));
}
