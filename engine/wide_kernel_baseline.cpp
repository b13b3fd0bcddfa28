// The same kernel for the baseline instruction set, so tests can run the
// wide formulation on any machine.
#define BRINKWALL_WIDE_ENTRY clipBaseline
#define BRINKWALL_QUIET_ENTRY quietBaseline
#define BRINKWALL_PLAN_ENTRY planBaseline
#define BRINKWALL_LANES_ENTRY lanesBaseline
#define BRINKWALL_TALLIED_QUIET_ENTRY quietTalliedBaseline
#include "engine/wide_kernel_body.h"
