// The same kernel for the baseline instruction set, so tests can run the
// wide formulation on any machine.
#define BRINKWALL_WIDE_ENTRY clipBaseline
#define BRINKWALL_QUIET_ENTRY quietBaseline
#include "engine/wide_kernel_body.h"
