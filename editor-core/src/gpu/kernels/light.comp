// Light stage: from decoded camera values to linear ProPhoto scene light. Applies white balance via
// the camera colour transform, exposure and vignetting, the profile's hue/saturation map and look
// table, colour handling for light beyond and close to clipping, and the masks' local white balance
// and exposure. Can also write the stops plane and the as-shot luminance (LightPrm).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { LightPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Maps { float maps[]; };
layout(set = 0, binding = 4, r32f) uniform writeonly image2D stops;
layout(set = 0, binding = 5, r32f) uniform writeonly image2D shot;
layout(set = 0, binding = 6) uniform texture2D local_plane;
layout(set = 0, binding = 7, std430) readonly buffer Grid { float grid[]; };
layout(set = 0, binding = 8) uniform texture2D area;
layout(set = 0, binding = 9, std430) readonly buffer Shot { NrShotPrm shot_prm; };
// A pipeline made for one set of switches (LIGHT_* bits, as light_switches gives them for the
// block) has them fixed here; -1 reads them from prm. A CPU device runs every branch for every
// texel, so the tables, masks and planes a develop goes without must not be in its pipeline.
layout(constant_id = 0) const int FIXED_SWITCHES = -1;
//@code
bool switched(int bit, bool in_block) { return FIXED_SWITCHES >= 0 ? (FIXED_SWITCHES & bit) != 0 : in_block; }

// Entry i of the table starting at float `base`; a read past the buffer gives the neutral entry.
vec3 entry(int base, int i) {
  int at = base + 3 * i;
  if (at < 0 || at + 2 >= maps.length()) return vec3(0.0, 1.0, 1.0);
  return vec3(maps[at], maps[at + 1], maps[at + 2]);
}

vec3 lookup(float t[6], float h, float s, float v) {
  int hues = int(t[1]);
  int sats = int(t[2]);
  int vals = int(t[3]);
  int base = int(t[5]);
  float hs = hues >= 2 ? h * float(hues) / 6.0 : 0.0;
  float ss = s * float(sats - 1);
  int h0 = int(max(hs, 0.0));
  int s0 = min(int(max(ss, 0.0)), sats - 2);
  int h1 = h0 + 1;
  if (h0 >= hues - 1) {
    h0 = hues - 1;
    h1 = 0;
  }
  float hf = clamp(hs - float(h0), 0.0, 1.0);
  float sf = clamp(ss - float(s0), 0.0, 1.0);
  int iv = 0;
  int planes = 1;
  float vf = 0.0;
  if (vals >= 2) {
    float vs = clamp(v, 0.0, 1.0) * float(vals - 1);
    iv = min(int(vs), vals - 2);
    vf = vs - float(iv);
    planes = 2;
  }
  vec3 r[2] = vec3[2](vec3(0.0), vec3(0.0));
  for (int k = 0; k < planes; ++k) {
    int pb = (iv + k) * hues * sats;
    vec3 a0 = entry(base, pb + h0 * sats + s0);
    vec3 b0 = entry(base, pb + h1 * sats + s0);
    vec3 a1 = entry(base, pb + h0 * sats + s0 + 1);
    vec3 b1 = entry(base, pb + h1 * sats + s0 + 1);
    vec3 at0 = a0 + (b0 - a0) * hf;
    vec3 at1 = a1 + (b1 - a1) * hf;
    r[k] = at0 + (at1 - at0) * sf;
  }
  return planes == 1 ? r[0] : r[0] + (r[1] - r[0]) * vf;
}

vec3 hsv_to_rgb(float h, float s, float v) {
  if (s <= 0.0) return vec3(v);
  h = h - 6.0 * floor(h / 6.0);
  int i = min(int(h), 5);
  float f = h - float(i);
  float p = v * (1.0 - s);
  float q = v * (1.0 - s * f);
  float t = v * (1.0 - s * (1.0 - f));
  if (i == 0) return vec3(v, t, p);
  if (i == 1) return vec3(q, v, p);
  if (i == 2) return vec3(p, v, t);
  if (i == 3) return vec3(p, q, v);
  if (i == 4) return vec3(t, p, v);
  return vec3(v, p, q);
}

// The DNG hue/saturation/value table on a colour.
vec3 hue_sat(float t[6], vec3 c0) {
  vec3 c = max(c0, vec3(0.0));
  float mx = max3(c);
  float mn = min3(c);
  float gap = mx - mn;
  if (mx <= 0.0) return vec3(0.0);
  float h = 0.0;
  if (gap > 0.0) {
    if (c.r == mx) {
      h = (c.g - c.b) / gap;
      if (h < 0.0) h += 6.0;
    } else if (c.g == mx) {
      h = 2.0 + (c.b - c.r) / gap;
    } else {
      h = 4.0 + (c.r - c.g) / gap;
    }
  }
  float s = gap > 0.0 ? gap / mx : 0.0;
  float v = mx;
  bool encoded = t[4] > 0.5;
  float ve = min(v, 1.0);
  if (encoded) ve = srgb_encode(ve);
  vec3 e = lookup(t, h, s, ve);
  h += e.x * 6.0 / 360.0;
  s = clamp(s * e.y, 0.0, 1.0);
  ve = clamp(ve * e.z, 0.0, 1.0);
  float vo = ve;
  if (v > 1.0) {
    vo = v * e.z;
  } else if (encoded) {
    vo = srgb_decode(ve);
  }
  return hsv_to_rgb(h, s, vo);
}

// The camera's colour transform: gains, matrix and the root terms.
vec3 to_prophoto(vec3 c) {
  vec3 b = c * vec3(prm.gains[0], prm.gains[1], prm.gains[2]);
  vec3 o = mat9(prm.lin, b);
  if (switched(LIGHT_ROOT, prm.root_on > 0.5)) {
    vec3 p = max(b, vec3(0.0));
    o += mat9(prm.root, vec3(sqrt(p.r * p.g), sqrt(p.g * p.b), sqrt(p.r * p.b)));
  }
  return o;
}

vec3 grid_apply(int i, int j, vec3 c) {
  int n = int(prm.grid_steps);
  int at = (i * n + j) * 9;
  if (at < 0 || at + 8 >= grid.length()) return c;
  return vec3(grid[at] * c.x + grid[at + 1] * c.y + grid[at + 2] * c.z,
              grid[at + 3] * c.x + grid[at + 4] * c.y + grid[at + 5] * c.z,
              grid[at + 6] * c.x + grid[at + 7] * c.y + grid[at + 8] * c.z);
}

// The masks' white balance: the grid's matrices around (temperature, tint), bilinear.
vec3 local_balance(vec3 c, float temperature, float tint) {
  if (temperature == 0.0 && tint == 0.0) return c;
  int n = int(prm.grid_steps);
  float span = prm.grid_reach;
  float ft = clamp((temperature + span) / (2.0 * span), 0.0, 1.0) * float(n - 1);
  float fi = clamp((tint + span) / (2.0 * span), 0.0, 1.0) * float(n - 1);
  int i0 = min(int(ft), n - 2);
  int j0 = min(int(fi), n - 2);
  float u = ft - float(i0);
  float v = fi - float(j0);
  vec3 m00 = grid_apply(i0, j0, c);
  vec3 a = m00 + (grid_apply(i0 + 1, j0, c) - m00) * u;
  vec3 m01 = grid_apply(i0, j0 + 1, c);
  vec3 b = m01 + (grid_apply(i0 + 1, j0 + 1, c) - m01) * u;
  return a + (b - a) * v;
}

// A plane's texel at q, or zeros where the plane (a 1 x 1 stand-in) does not reach.
vec4 plane_at(texture2D t, ivec2 q) {
  if (any(greaterThanEqual(q, textureSize(t, 0)))) return vec4(0.0);
  return texelFetch(t, q, 0);
}

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (q.x >= int(prm.width) || q.y >= int(prm.height)) return;
  if (any(greaterThanEqual(q, imageSize(dst)))) return;
  float g = prm.gain;
  if (switched(LIGHT_VIGNETTE, prm.vignette != 0.0)) {
    float dx = float(q.x) + 0.5 - prm.center_x;
    float dy = float(q.y) + 0.5 - prm.center_y;
    float r2 = (dx * dx + dy * dy) / (prm.half_diagonal * prm.half_diagonal);
    g *= max(1.0 + prm.vignette * r2 * (0.6 + 0.4 * r2), 0.05);
  }
  vec3 raw = plane_at(src, q).rgb;
  // The later noise step's luminance as decoded, from the texel read here rather than from a
  // pass of its own over the same light; the same arithmetic as nr_shot.
  if (switched(LIGHT_SHOT, prm.shot_wanted > 0.5)) {
    vec3 sc = raw * vec3(shot_prm.gains[0], shot_prm.gains[1], shot_prm.gains[2]);
    vec3 sp = max(sc, vec3(0.0));
    vec3 sr = vec3(sqrt(sp.x * sp.y), sqrt(sp.y * sp.z), sqrt(sp.x * sp.z));
    float sy = shot_prm.lm[0] * sc.x + shot_prm.lm[1] * sc.y + shot_prm.lm[2] * sc.z +
               shot_prm.lr[0] * sr.x + shot_prm.lr[1] * sr.y + shot_prm.lr[2] * sr.z;
    imageStore(shot, q, vec4(sy, 0.0, 0.0, 0.0));
  }
  vec3 c = raw * g;
  float near = max3(raw / vec3(prm.clip[0], prm.clip[1], prm.clip[2]));
  if (near > 1.0) {
    float fade = prm.fade;
    if (switched(LIGHT_AREA, prm.masks_highlights > 0.5)) {
      float dh = plane_at(area, q).x;
      if (dh != 0.0) fade = 0.5 + 0.5 * clamp((prm.highlights + dh) / 2.0, 0.0, 1.0);
    }
    float k = min((near - 1.0) * 2.0, 1.0) * fade;
    c = c + (max3(c) - c) * k;
  }
  vec3 o;
  if (switched(LIGHT_HUE_SAT, prm.hue_sat[0] > 0.5)) {
    o = hue_sat(prm.hue_sat, to_prophoto(c / g)) * g;
  } else {
    o = max(to_prophoto(c), vec3(0.0));
  }
  if (switched(LIGHT_LOOK, prm.look[0] > 0.5)) o = hue_sat(prm.look, o);
  float local_gain = 1.0;
  if (switched(LIGHT_MASKS, prm.masks > 0.5)) {
    vec4 l = plane_at(local_plane, q);
    o = max(local_balance(o, l.y, l.z), vec3(0.0));
    local_gain = exp2(l.x);
  }
  float y = dot(LUMA, o);
  if (near > SENSOR_NEAR) {
    float k = 1.0 - sstep(SENSOR_NEAR, 1.0, near);
    o = y + (o - y) * k;
  }
  o *= local_gain;
  imageStore(dst, q, vec4(o, 1.0));
  if (switched(LIGHT_STOPS, prm.stops_wanted > 0.5)) imageStore(stops, q, vec4(log2(max(max3(o), prm.floor)) - prm.log_gray));
}
