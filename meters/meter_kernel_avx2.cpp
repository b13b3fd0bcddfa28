// Compiled with -mavx2 (and no FMA): reached only when wide::avx2Usable().
#define BRINKWALL_METER_ENTRY tallyAvx2
#include "meters/meter_kernel_body.h"
