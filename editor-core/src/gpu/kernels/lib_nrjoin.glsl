// lib_nrjoin: the last step of the noise stage, shared by both joins. The luminance is
// sharpened where it differs from its blur by more than the threshold (noise-sized differences
// are left alone), then the colour is rebuilt from the luminance and the chroma differences;
// in the linear form the sum is linear and nothing is sharpened. The kernel binds blur and
// noise and defines nr_luma(q), the luminance (read from y, or the last step up taken there).
vec4 nr_color(ivec2 q, float cb, float cr, float cg, float amount, float threshold0,
              float by_noise, float linear) {
  float l = nr_luma(q);
  if (linear > 0.5) return vec4(l + cr, l + cg, l + cb, 1.0);
  if (amount > 0.0) {
    float threshold = threshold0 + by_noise * texelFetch(noise, q, 0).x;
    float diff = l - texelFetch(blur, q, 0).x;
    float t = min(abs(diff) / (2.0 * threshold), 1.0);
    l += diff * amount * t;
  }
  float yy = max(l, 0.0);
  return vec4(from_perceptual(yy + cr), from_perceptual(yy + cg), from_perceptual(yy + cb), 1.0);
}
