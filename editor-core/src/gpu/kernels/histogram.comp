// Red, green, blue and luminosity histograms of one pixel in `step` per axis: 256 bins each,
// bin floor(clamp(v, 0, 1) * 255 + 0.5), transparent pixels not counted. Each workgroup counts
// into its own bins and adds the non-zero ones to the buffer once, so the buffer's atomics stay
// cold.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, std430) buffer Bins { uint bins[]; };
layout(set = 0, binding = 2, std430) readonly buffer Prm { HistogramPrm prm; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
shared uint local_bins[1024];
uint bin_of(float v) { return uint(floor(clamp(v, 0.0, 1.0) * 255.0 + 0.5)); }
void main() {
  uint li = gl_LocalInvocationIndex;
  for (uint k = li; k < 1024u; k += 256u) local_bins[k] = 0u;
  barrier();
  ivec2 size = textureSize(src, 0);
  int step = max(int(prm.step), 1);
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 samples = (size + step - 1) / step;
  if (all(lessThan(g, samples))) {
    ivec2 p = min(g * step, size - 1);
    vec4 c = texelFetch(src, p, 0);
    if (c.a > 0.0) {
      float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
      atomicAdd(local_bins[bin_of(c.r)], 1u);
      atomicAdd(local_bins[256u + bin_of(c.g)], 1u);
      atomicAdd(local_bins[512u + bin_of(c.b)], 1u);
      atomicAdd(local_bins[768u + bin_of(l)], 1u);
    }
  }
  barrier();
  for (uint k = li; k < 1024u; k += 256u)
    if (local_bins[k] != 0u) atomicAdd(bins[k], local_bins[k]);
}
