// The GPU develop pipeline: a decoded raw image and its develop record into a developed layer on
// the GPU. The stage interface (stage.hpp), the develop inputs (inputs.hpp), the output writers
// (writers.hpp), the stage chain (chain.hpp), the whole-image driver (driver.hpp) and the light
// stage (light.hpp).
#pragma once

#include "gpu/develop/chain.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/light.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/develop/writers.hpp"
