// Which commands are available in the App's current state: the rules of every command family,
// asked by the menus, the palette, the shortcuts and the dispatcher. UI thread.
#pragma once

#include "app/state.hpp"

namespace app {

// What availability needs to know of a raw layer's develop record and source.
struct RawFacts {
  bool bw = false;    // a black-and-white treatment is present
  bool scan = false;  // developed as a scanned negative
  std::uint8_t process = 3;
  std::uint8_t look = 0;
  float noise_luma = 0.0f, noise_color = 0.0f;
  bool monochrome = false;
  bool decodable = false;
};
RawFacts raw_facts(const document::RawSource& raw);

}  // namespace app
