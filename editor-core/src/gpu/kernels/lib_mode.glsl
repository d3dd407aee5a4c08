// lib_mode: reads a document's colour mode and RGB space from its SpacePrm block (mode number;
// transfer exponent, or 0 meaning the sRGB curve; RGB -> XYZ and XYZ -> RGB row by row) and
// converts between the mode's stored encoding and RGB. Uses the same per-pixel rules as the colour
// module: Gray stores Y^(1/2.2), Lab stores L/100, (a+128)/255, (b+128)/255 relative to D50.

struct Space {
  int mode;
  float power;
  float to_xyz[9];
  float from_xyz[9];
};

Space sp_read(SpacePrm b) {
  Space s;
  s.mode = int(b.mode);
  s.power = b.power;
  s.to_xyz = b.to_xyz;
  s.from_xyz = b.from_xyz;
  return s;
}

// The space's curve, odd about 0 like the CPU's.
float sp_decode1(Space s, float v) {
  float a = abs(v);
  float r;
  if (s.power == 0.0) r = a <= 0.04045 ? a / 12.92 : powp((a + 0.055) / 1.055, 2.4);
  else r = powp(a, s.power);
  return v < 0.0 ? -r : r;
}
float sp_encode1(Space s, float v) {
  float a = abs(v);
  float r;
  if (s.power == 0.0) r = a <= 0.0031308 ? 12.92 * a : 1.055 * powp(a, 0.41666666) - 0.055;
  else r = powp(a, 1.0 / s.power);
  return v < 0.0 ? -r : r;
}
vec3 sp_decode(Space s, vec3 c) { return vec3(sp_decode1(s, c.r), sp_decode1(s, c.g), sp_decode1(s, c.b)); }
vec3 sp_encode(Space s, vec3 c) { return vec3(sp_encode1(s, c.r), sp_encode1(s, c.g), sp_encode1(s, c.b)); }

vec3 sp_rgb_to_xyz(Space s, vec3 rgb) { return mat9(s.to_xyz, sp_decode(s, rgb)); }
vec3 sp_xyz_to_rgb(Space s, vec3 xyz) { return sp_encode(s, mat9(s.from_xyz, xyz)); }

const float SP_WHITE_X = 0.9642;
const float SP_WHITE_Z = 0.8249;
const float SP_EPSILON = 0.008856452;
const float SP_KAPPA = 903.2963;

float sp_lab_f(float t) { return t > SP_EPSILON ? cbrt(t) : (SP_KAPPA * t + 16.0) / 116.0; }
float sp_lab_f_inv(float f) {
  float f3 = f * f * f;
  return f3 > SP_EPSILON ? f3 : (116.0 * f - 16.0) / SP_KAPPA;
}

// XYZ (D50) <-> the stored Lab encoding, clamped to 0..1 on the way in.
vec3 sp_xyz_to_lab(vec3 xyz) {
  float fx = sp_lab_f(xyz.x / SP_WHITE_X);
  float fy = sp_lab_f(xyz.y);
  float fz = sp_lab_f(xyz.z / SP_WHITE_Z);
  return clamp(vec3((116.0 * fy - 16.0) / 100.0, (500.0 * (fx - fy) + 128.0) / 255.0,
                    (200.0 * (fy - fz) + 128.0) / 255.0), 0.0, 1.0);
}
vec3 sp_lab_to_xyz(vec3 v) {
  float fy = (100.0 * v.x + 16.0) / 116.0;
  float fx = fy + (255.0 * v.y - 128.0) / 500.0;
  float fz = fy - (255.0 * v.z - 128.0) / 200.0;
  return vec3(SP_WHITE_X * sp_lab_f_inv(fx), sp_lab_f_inv(fy), SP_WHITE_Z * sp_lab_f_inv(fz));
}

// The mode's stored values as RGB encoded in the space, clamped to 0..1.
vec3 sp_to_rgb(Space s, vec3 v) {
  vec3 rgb = v;
  if (s.mode == 1) {
    float e = sp_encode1(s, powp(clamp(v.r, 0.0, 1.0), 2.2));
    rgb = vec3(e);
  } else if (s.mode == 2) {
    rgb = sp_xyz_to_rgb(s, sp_lab_to_xyz(v));
  }
  return clamp(rgb, 0.0, 1.0);
}

// RGB encoded in the space as the mode's stored values (RGB and CMYK unchanged, not clamped).
vec3 sp_from_rgb(Space s, vec3 rgb) {
  if (s.mode == 1) {
    float g = powp(clamp(sp_rgb_to_xyz(s, rgb).y, 0.0, 1.0), 0.45454544);
    return vec3(g);
  }
  if (s.mode == 2) return sp_xyz_to_lab(sp_rgb_to_xyz(s, rgb));
  return rgb;
}

// RGB encoded in space a as RGB encoded in space b, through XYZ, unclamped.
vec3 sp_convert(Space a, Space b, vec3 rgb) { return sp_xyz_to_rgb(b, sp_rgb_to_xyz(a, rgb)); }
