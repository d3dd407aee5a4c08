// lib_at: where a part pixel q reads an image of size d: an image of exactly the document's size at q
// plus the part's origin, any other image (the part's own, layers already cut to it) at q.
// The kernel declares the part window `win` (a WinPrm).

ivec2 at(ivec2 q, ivec2 d) {
  if (d == ivec2(win.width, win.height)) return q + ivec2(win.origin_x, win.origin_y);
  return q;
}
