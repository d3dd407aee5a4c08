// Test helper: the identity of every slot's tile, for checks of what a conversion shares.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/mod.hpp"

template <class T>
std::vector<std::uint64_t> ids(const raster::Raster<T>& r) {
  std::vector<std::uint64_t> v;
  for (std::size_t s = 0; s < r.slot_count(); ++s) v.push_back(r.tile_id(s));
  return v;
}
