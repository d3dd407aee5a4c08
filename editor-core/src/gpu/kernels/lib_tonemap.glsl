// Lookups in the highlights/shadows shift tables, shared by the remapping of the tone map and the
// stage that applies it; each mirrors the CPU function of the same name in tone_map.cpp. The
// kernel declares the table buffer as `tab`: the highlights' tables, the shadows' tables, one K
// per table, then a (lowest, highest) pair per pair of tables.

struct TabLayout {
  float lo;    // level of entry 0
  float step;  // levels between entries
  int n;       // entries per table
  int ch;      // highlights tables
  int cs;      // shadows tables
};

// A control's amounts: at, step under, step over, amounts below, count.
struct TabGrid {
  float at;
  float under;
  float over;
  float below;
  float count;
};

struct GridAt {
  int i0;
  int i1;
  float t;
};

GridAt grid_at(TabGrid g, float a) {
  float f = g.below;
  if (a < g.at) f = max(g.below - (g.at - a) / g.under, 0.0);
  if (a > g.at) f = min(g.below + (a - g.at) / g.over, g.count - 1.0);
  if (isnan(f)) f = g.below;
  int i0 = int(floor(f));
  return GridAt(i0, min(i0 + 1, int(g.count) - 1), f - float(i0));
}

float shift_at(TabLayout l, int table, float v) {
  int base = table * l.n;
  float f = (v - l.lo) / l.step;
  if (!(f > 0.0)) return tab[base];
  float last = float(l.n - 1);
  if (f >= last) {
    float e = tab[base + l.n - 1];
    return e + (f - last) * (e - tab[base + l.n - 2]);
  }
  int i = int(f);
  float e = tab[base + i];
  return e + (tab[base + i + 1] - e) * (f - float(i));
}

float shift_of(TabLayout l, float v, GridAt g, int first) {
  float a = shift_at(l, first + g.i0, v);
  if (g.t != 0.0) a += (shift_at(l, first + g.i1, v) - a) * g.t;
  return a;
}

float k_of(TabLayout l, GridAt g, int first) {
  int base = l.n * (l.ch + l.cs) + first;
  float k0 = tab[base + g.i0];
  if (g.t == 0.0) return k0;
  return 1.0 / ((1.0 - g.t) / k0 + g.t / tab[base + g.i1]);
}

// The share of its own shift that light u stops from a reference level takes.
float own(float u, float near, float k) {
  if (u <= near) return 0.0;
  return min(k * (u - near) / u, 1.0);
}

// The (lowest, highest) range of highlights table i and shadows table j.
vec2 range_of(TabLayout l, int i, int j) {
  int at = l.n * (l.ch + l.cs) + l.ch + l.cs + 2 * (i * l.cs + j);
  return vec2(tab[at], tab[at + 1]);
}
