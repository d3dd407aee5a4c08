// The headers that most of the core's files read, compiled once for the library instead of once a
// batch: the standard library's, fmt's, oneTBB's (through the job loops) and the core's own most
// included modules.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "color.hpp"
#include "develop/mod.hpp"
#include "document/mod.hpp"
#include "gpu/mod.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/mod.hpp"
