// Colour functions on a gamut-fit block (GamutFitPrm) of the kernel's parameters: the target's
// luminance weights, the compression's reach and scale, the target's RGB-to-LMS matrix for
// Oklab (row by row) and its inverse.

// RGB to Oklab, m being the RGB-to-LMS matrix.
vec3 oklab(float m[9], vec3 c) {
  vec3 l = mat9(m, c);
  return mat9(OKLAB_M2, vec3(cbrt(l.x), cbrt(l.y), cbrt(l.z)));
}

// Back to RGB with the LMS-to-RGB matrix m.
vec3 oklab_rgb(float m[9], vec3 lab) {
  vec3 l = mat9(OKLAB_M2_INV, lab);
  return mat9(m, l * l * l);
}

// Whether a colour of Oklab lightness L and chroma (a, b) scaled by k lies inside the target.
// The matrix back from Oklab is linear, so it is applied once to (L, 0, 0) and to (0, a, b)
// (l0 and dl) and each of the fit's probes only adds k dl before the cube.
bool inside(GamutFitPrm g, vec3 l0, vec3 dl, float k) {
  vec3 l = l0 + k * dl;
  vec3 c = mat9(g.from_lms, l * l * l);
  return all(greaterThanEqual(c, vec3(-0.000001))) && all(lessThanEqual(c, vec3(1.000001)));
}

// The ACES-style compression of a relative distance d above GAMUT_THRESHOLD.
float compress(GamutFitPrm g, float d) {
  float t = GAMUT_THRESHOLD;
  if (d <= t) return d;
  float s = g.scale;
  float x = (d - t) / s;
  return t + s * x / powp(1.0 + powp(x, GAMUT_POWER), 1.0 / GAMUT_POWER);
}

// Brings a linear colour that may lie outside the target gamut into 0..1.
vec3 gamut_fit(GamutFitPrm g, vec3 c) {
  float y = g.luma[0] * c.x + g.luma[1] * c.y + g.luma[2] * c.z;
  if (!(y > 0.0) || y > 3.0e38) return vec3(0.0);
  if (max3(c) <= 1.0 && (y - min3(c)) / y <= GAMUT_SAFE) return max(c, vec3(0.0));
  vec3 lab = oklab(g.to_lms, c);
  float chroma = sqrt(lab.y * lab.y + lab.z * lab.z);
  if (!(lab.x > 0.0)) return vec3(0.0);
  lab.x = min(lab.x, 0.9999);
  float d = 0.0;
  if (chroma >= 0.0000001) {
    vec3 l0 = mat9(OKLAB_M2_INV, vec3(lab.x, 0.0, 0.0));
    vec3 dl = mat9(OKLAB_M2_INV, vec3(0.0, lab.y, lab.z));
    float a = 0.0;
    float b = 1.0;
    bool found = false;
    if (inside(g, l0, dl, 1.0)) {
      b = 1.0 / min(GAMUT_THRESHOLD, 0.5);
      if (inside(g, l0, dl, b)) {
        d = 1.0 / b;
        found = true;
      } else {
        a = 1.0;
      }
    }
    if (!found) {
      for (int i = 0; i < 12; ++i) {
        float m = (a + b) * 0.5;
        if (inside(g, l0, dl, m)) a = m; else b = m;
      }
      d = 1.0 / max(a, 0.000001);
    }
  }
  if (d > GAMUT_THRESHOLD) {
    float s = compress(g, d) / d;
    return clamp(oklab_rgb(g.from_lms, vec3(lab.x, s * lab.y, s * lab.z)), 0.0, 1.0);
  }
  return clamp(c, 0.0, 1.0);
}
