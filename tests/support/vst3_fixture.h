#pragma once

#include "host/vst3_instance.h"

#include <memory>

namespace brinkwall::test {

// The VST 3 bundle built beside the executable, loaded and entered once.
const std::shared_ptr<const host::Vst3Module>& vst3Module();

} // namespace brinkwall::test
