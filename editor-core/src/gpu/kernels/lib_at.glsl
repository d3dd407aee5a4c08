// lib_at: where a part pixel q reads an image of size d: an image of exactly the document's size at q
// plus the part's origin, any other image (the part's own, layers already cut to it) at q.
// The kernel declares the `win` buffer: 0, 1 the part's origin; 2, 3 the document's size;
// 4 the backdrop kind; 5, 6 the kept base's offset.

ivec2 at(ivec2 q, ivec2 d) {
  if (d == ivec2(win[2], win[3])) return q + ivec2(win[0], win[1]);
  return q;
}
