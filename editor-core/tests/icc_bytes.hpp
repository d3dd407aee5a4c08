// Profiles the tests make with LittleCMS, as the ICC bytes a file would embed.
#pragma once

#include <cstdint>
#include <vector>

#include <lcms2.h>

namespace iccbytes {

// The serialised profile; the handle is closed.
inline std::vector<std::uint8_t> saved(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<std::uint8_t> out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

}  // namespace iccbytes
