// Dehaze: clears haze (positive amounts) or lays the air's light over the image (negative) through
// the frame's haze model, read where the pixel lies in the whole image so that a band or a tile
// gets the values of a develop of the whole image.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D row0;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { DehazePrm prm; };
layout(set = 0, binding = 4) uniform texture2D local;
layout(set = 0, binding = 5) uniform texture2D row1;
layout(set = 0, binding = 6) uniform texture2D row2;
layout(set = 0, binding = 7) uniform texture2D held;
layout(set = 0, binding = 8) uniform texture2D air;
// The form a develop runs, fixed in its pipeline (dehaze_form gives it). A CPU device runs every
// branch a lane takes and pays for every texel load, so:
// - SIGN: 1 only clears, -1 only adds haze (the amount is one for the whole frame); 0 takes each
//   pixel's own amount, the masks' included.
// - BLOCK: pixels per invocation along a row, 1 or 4. Four neighbours read each plane's samples
//   once, SPAN_X (2 to 4) of each of the two rows, where four bilinear reads would load sixteen;
//   every pixel still blends exactly the samples and weights of its own read.
// - ROWS: rows per invocation, 1 or 2; two rows read three rows of samples between them.
layout(constant_id = 0) const int SIGN = 0;
layout(constant_id = 1) const int BLOCK = 1;
layout(constant_id = 2) const int SPAN_X = 2;
layout(constant_id = 3) const int ROWS = 1;
//@code
layout(local_size_x = 16, local_size_y = 16) in;

float smooth01(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// The least that c may be cleared to: each pixel keeps its share of its darkest channel.
vec3 least_cleared(vec3 c, float haze, vec3 a) {
  float keep = HAZE_KEEPS + (HAZE_KEEPS_CLEAR - HAZE_KEEPS) * (1.0 - smooth01(0.0, HAZE_CLEAR_UP_TO, haze));
  vec3 r = c / max(a, vec3(1e-9));
  float darkest = clamp(min(r.x, min(r.y, r.z)), 0.0, 0.999);
  float te = min((1.0 - darkest) / (1.0 - keep * darkest), 1.0);
  return c - max(a - c, vec3(0.0)) * (1.0 / te - 1.0);
}

// r after clearing, its saturation raised by no more than HAZE_MORE_COLOR k.
vec3 color_held(vec3 c, vec3 r, float k) {
  float lc = dot(LUMA, c);
  float lr = dot(LUMA, r);
  if (!(lc > 1e-9 && lr > 1e-9)) return r;
  vec3 dc = abs(c - lc) / lc;
  vec3 dr = abs(r - lr) / lr;
  float was = max(dc.x, max(dc.y, dc.z));
  float now = max(dr.x, max(dr.y, dr.z));
  float most = was * (1.0 + HAZE_MORE_COLOR * k);
  if (now <= most) return r;
  return lr + (r - lr) * most / now;
}

// Where a pixel coordinate falls along one side of the model: the first sample of its pair
// (samples are centred on their cells; the edge samples hold beyond the outer centres) and the
// weight of the second.
void place(float g, float origin, float whole, int size, out int i, out float t) {
  float p = (g + origin + 0.5) * float(size) / whole - 0.5;
  float f = clamp(p, 0.0, float(size) - 1.0);
  i = int(floor(f));
  t = f - floor(f);
}

// One row of a plane's samples as the block reads them: up to SPAN_X neighbours.
struct Samples {
  vec4 s0, s1, s2, s3;
};

Samples samples(texture2D m, int y, ivec4 cols) {
  Samples r;
  r.s0 = texelFetch(m, ivec2(cols.x, y), 0);
  r.s1 = texelFetch(m, ivec2(cols.y, y), 0);
  r.s2 = r.s1;
  r.s3 = r.s1;
  if (SPAN_X > 2) r.s2 = texelFetch(m, ivec2(cols.z, y), 0);
  if (SPAN_X > 3) r.s3 = texelFetch(m, ivec2(cols.w, y), 0);
  return r;
}

// Sample d of the row, by selects rather than an indexed read.
vec4 sample_of(Samples r, int d) {
  vec4 v = mix(r.s0, r.s1, bvec4(d == 1));
  if (SPAN_X > 2) v = mix(v, r.s2, bvec4(d == 2));
  if (SPAN_X > 3) v = mix(v, r.s3, bvec4(d == 3));
  return v;
}

// The bilinear read of a plane whose two rows are `top` and `bottom`, at the pair starting at
// sample d, with weights tx and ty.
vec4 blend(Samples top, Samples bottom, int d, float tx, float ty) {
  vec4 a = sample_of(top, d);
  vec4 b = sample_of(top, d + 1);
  vec4 c = sample_of(bottom, d);
  vec4 e = sample_of(bottom, d + 1);
  vec4 upper = a + (b - a) * tx;
  vec4 lower = c + (e - c) * tx;
  return upper + (lower - upper) * ty;
}

// The planes' two rows under the block's row: row0, row1, row2, held, air; and with two rows,
// the row of samples below them.
Samples t0, b0, t1, b1, t2, b2, th, bh, ta, ba;
Samples u0, u1, u2, uh, ua;
float ty;
// The parameters, read once per invocation: a CPU device reads a storage buffer lane by lane,
// and again for every pixel once stores come between the reads.
DehazePrm P;

// Row a, or row b where `second` holds.
Samples either(Samples a, Samples b, bool second) {
  bvec4 s = bvec4(second);
  return Samples(mix(a.s0, b.s0, s), mix(a.s1, b.s1, s), mix(a.s2, b.s2, s), mix(a.s3, b.s3, s));
}

void pixel(ivec2 g, int d, float tx) {
  vec3 c = texelFetch(src, g, 0).rgb;
  float amount = P.amount;
  if (SIGN == 0 && P.masks > 0.5) amount += texelFetch(local, min(g, textureSize(local, 0) - 1), 0).x;
  float k = clamp(amount / 100.0, -1.0, 1.0);
  if (SIGN <= 0 && k < 0.0) {
    vec4 a = blend(th, bh, d, tx, ty);
    float h = clamp(dot(a.rgb, c) + a.w, 0.0, 1.0);
    float v = -k * HAZE_ADD_MOST * (HAZE_ADD_NEAR + (1.0 - HAZE_ADD_NEAR) * h);
    c = c * (1.0 - v) + blend(ta, ba, d, tx, ty).rgb * v;
  } else if (SIGN >= 0 && k > 0.0) {
    vec4 r0 = blend(t0, b0, d, tx, ty);
    vec4 r1 = blend(t1, b1, d, tx, ty);
    vec4 r2 = blend(t2, b2, d, tx, ty);
    vec4 a = blend(th, bh, d, tx, ty);
    vec3 j = vec3(dot(r0.rgb, c) + r0.w, dot(r1.rgb, c) + r1.w, dot(r2.rgb, c) + r2.w);
    vec3 lowest = least_cleared(c, clamp(dot(a.rgb, c) + a.w, 0.0, 1.0), blend(ta, ba, d, tx, ty).rgb);
    j = max(j, lowest);
    c = max(color_held(c, c + k * (j - c), k), vec3(0.0));
  }
  imageStore(dst, g, vec4(c, 1.0));
}

// The block's pixels along one row, each with its own pair and weight.
void row_of_pixels(ivec2 g, int x0, float tx0, int width, int samples_w) {
  pixel(g, 0, tx0);
  if (BLOCK > 1) {
    for (int i = 1; i < 4; ++i) {
      ivec2 q = g + ivec2(i, 0);
      if (q.x >= width) break;
      int xi;
      float txi;
      place(float(q.x), P.x0, P.whole_w, samples_w, xi, txi);
      pixel(q, clamp(xi - x0, 0, SPAN_X - 2), txi);
    }
  }
}

void main() {
  ivec2 size = imageSize(dst);
  ivec2 g = ivec2(gl_GlobalInvocationID.xy) * ivec2(BLOCK, ROWS);
  if (any(greaterThanEqual(g, size))) return;
  P = prm;
  // The five planes share one size.
  ivec2 ms = textureSize(held, 0);
  int y0;
  place(float(g.y), P.y0, P.whole_h, ms.y, y0, ty);
  int y1 = min(y0 + 1, ms.y - 1);
  int y2 = min(y0 + 2, ms.y - 1);
  int x0;
  float tx0;
  place(float(g.x), P.x0, P.whole_w, ms.x, x0, tx0);
  ivec4 cols = min(ivec4(x0) + ivec4(0, 1, 2, 3), ivec4(ms.x - 1));
  if (SIGN >= 0) {
    t0 = samples(row0, y0, cols);
    b0 = samples(row0, y1, cols);
    t1 = samples(row1, y0, cols);
    b1 = samples(row1, y1, cols);
    t2 = samples(row2, y0, cols);
    b2 = samples(row2, y1, cols);
    if (ROWS > 1) {
      u0 = samples(row0, y2, cols);
      u1 = samples(row1, y2, cols);
      u2 = samples(row2, y2, cols);
    }
  }
  th = samples(held, y0, cols);
  bh = samples(held, y1, cols);
  ta = samples(air, y0, cols);
  ba = samples(air, y1, cols);
  if (ROWS > 1) {
    uh = samples(held, y2, cols);
    ua = samples(air, y2, cols);
  }
  row_of_pixels(g, x0, tx0, size.x, ms.x);
  if (ROWS > 1 && g.y + 1 < size.y) {
    // The row below reads the pair that starts one sample lower when its place has passed one.
    int yb;
    place(float(g.y + 1), P.y0, P.whole_h, ms.y, yb, ty);
    bool lower = yb > y0;
    if (SIGN >= 0) {
      t0 = either(t0, b0, lower);
      b0 = either(b0, u0, lower);
      t1 = either(t1, b1, lower);
      b1 = either(b1, u1, lower);
      t2 = either(t2, b2, lower);
      b2 = either(b2, u2, lower);
    }
    th = either(th, bh, lower);
    bh = either(bh, uh, lower);
    ta = either(ta, ba, lower);
    ba = either(ba, ua, lower);
    row_of_pixels(g + ivec2(0, 1), x0, tx0, size.x, ms.x);
  }
}
