// The CPU composite the application tests put in the App's place of the GPU composite.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "document/cpu.hpp"

namespace testenv {

// The composite of the layers [0, end) on the CPU.
inline std::optional<document::Composite> cpu_composite(const document::DocumentContent& doc,
                                                        std::size_t end) {
  document::DocumentContent part = doc;
  part.layers.resize(std::min(end, part.layers.size()));
  return document::composite_cpu(part);
}

}  // namespace testenv
