// lib_at: turns a pixel position q inside the part into a position in an input image of size d.
// Inputs as large as the whole document are addressed with the part's origin added; anything else
// (the part's own images, or layers already cropped to the part) is addressed by q as it is.
// Kernels that include this declare the part window `win` (a WinPrm).

ivec2 at(ivec2 q, ivec2 d) {
  if (d == ivec2(win.width, win.height)) return q + ivec2(win.origin_x, win.origin_y);
  return q;
}
