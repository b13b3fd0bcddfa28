#pragma once

#include "host/vst2_instance.h"

namespace brinkwall::test {

// Everything a host can read back from Brinkwall besides audio, checked
// against what it must answer: record, names, version, category, chunk,
// capabilities. Reports failures through GoogleTest.
void expectContractHolds(const host::Vst2Instance& effect);

} // namespace brinkwall::test
