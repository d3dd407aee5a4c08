// The key of a layer's share of the composite, for caches of results computed from a composite
// (the levels input histogram, the grade window's vectorscope).
#pragma once

#include "document/mod.hpp"
#include "hash.hpp"

namespace document {

// Writes what of a layer decides its share of the composite: flags, blend, mask, windows,
// settings and pixel identity.
void write_layer_key(hash::SipHasher13& h, const Layer& l);

}  // namespace document
