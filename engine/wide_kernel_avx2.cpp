// Compiled with -mavx2 (and no FMA): reached only when wide::avx2Usable().
#define BRINKWALL_WIDE_ENTRY clipAvx2
#define BRINKWALL_QUIET_ENTRY quietAvx2
#define BRINKWALL_PLAN_ENTRY planAvx2
#define BRINKWALL_LANES_ENTRY lanesAvx2
#define BRINKWALL_TALLIED_QUIET_ENTRY quietTalliedAvx2
#include "engine/wide_kernel_body.h"
