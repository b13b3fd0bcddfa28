#pragma once

// The LADSPA binary interface (version 1.1), our own declarations of what a
// plug-in and a host exchange, written from the format's public facts
// (docs/ladspa-interface.md lists each with where it comes from) and pinned
// by static_asserts on every Linux target. The type and field names are the
// format's own, since its hosts and plug-ins are read with them; plain C
// records with natural alignment, no packing.

#include <cstddef>

#define LADSPA_EXPORT __attribute__((visibility("default")))

extern "C" {

// A sample, or a control port's value: IEEE single precision, always.
using LADSPA_Data = float;
// One instance, opaque to the host.
using LADSPA_Handle = void*;

// What the plug-in tells hosts it needs (LADSPA_Descriptor::Properties).
using LADSPA_Properties = int;
// Depends on real time (a device, a clock): not to be run faster or slower.
inline constexpr LADSPA_Properties LADSPA_PROPERTY_REALTIME = 0x1;
// Must not be given an output buffer that is also one of its inputs.
inline constexpr LADSPA_Properties LADSPA_PROPERTY_INPLACE_BROKEN = 0x2;
// run() may be called from a hard real-time thread: no allocation, lock,
// file or other blocking call in it.
inline constexpr LADSPA_Properties LADSPA_PROPERTY_HARD_RT_CAPABLE = 0x4;

// Each port is exactly one of input/output and one of control/audio. A
// control port is one LADSPA_Data; an audio port is one per frame of a run.
using LADSPA_PortDescriptor = int;
inline constexpr LADSPA_PortDescriptor LADSPA_PORT_INPUT = 0x1;
inline constexpr LADSPA_PortDescriptor LADSPA_PORT_OUTPUT = 0x2;
inline constexpr LADSPA_PortDescriptor LADSPA_PORT_CONTROL = 0x4;
inline constexpr LADSPA_PortDescriptor LADSPA_PORT_AUDIO = 0x8;

// How a host may present a port's value: bounds that hold when their bit is
// set, and a default (one choice, in the bits of LADSPA_HINT_DEFAULT_MASK)
// for input controls.
using LADSPA_PortRangeHintDescriptor = int;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_BOUNDED_BELOW = 0x1;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_BOUNDED_ABOVE = 0x2;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_TOGGLED = 0x4;
// Both bounds are multiples of the sample rate.
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_SAMPLE_RATE = 0x8;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_LOGARITHMIC = 0x10;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_INTEGER = 0x20;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_MASK = 0x3C0;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_NONE = 0x0;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_MINIMUM = 0x40;
// Low, middle and high lie at 1/4, 1/2 and 3/4 between the bounds, on a
// logarithmic scale when the port is logarithmic.
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_LOW = 0x80;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_MIDDLE = 0xC0;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_HIGH = 0x100;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_MAXIMUM = 0x140;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_0 = 0x200;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_1 = 0x240;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_100 = 0x280;
inline constexpr LADSPA_PortRangeHintDescriptor LADSPA_HINT_DEFAULT_440 = 0x2C0;

struct LADSPA_PortRangeHint {
    LADSPA_PortRangeHintDescriptor HintDescriptor;
    LADSPA_Data LowerBound;
    LADSPA_Data UpperBound;
};

// One plug-in type in a library. Everything but the four optional
// functions (activate, run_adding, set_run_adding_gain, deactivate: null
// when absent) is required. Hosts call instantiate, connect_port for every
// port, activate, run any number of times (ports may be connected anew
// between runs), deactivate, and cleanup; activate after deactivate starts
// the instance again.
struct LADSPA_Descriptor {
    // Below 0x1000000; 1 to 1000 are for development only, 0 is never given.
    unsigned long UniqueID;
    // No white space; with the library's file it names the plug-in to hosts.
    const char* Label;
    LADSPA_Properties Properties;
    const char* Name;
    const char* Maker;
    const char* Copyright;
    unsigned long PortCount;
    const LADSPA_PortDescriptor* PortDescriptors;
    const char* const* PortNames;
    const LADSPA_PortRangeHint* PortRangeHints;
    // The plug-in's own; hosts leave it alone.
    void* ImplementationData;
    // Null when the plug-in cannot run at this rate (frames a second).
    LADSPA_Handle (*instantiate)(const LADSPA_Descriptor* descriptor, unsigned long SampleRate);
    void (*connect_port)(LADSPA_Handle instance, unsigned long Port, LADSPA_Data* DataLocation);
    void (*activate)(LADSPA_Handle instance);
    void (*run)(LADSPA_Handle instance, unsigned long SampleCount);
    // run, adding gain times the output to what the output buffers hold.
    void (*run_adding)(LADSPA_Handle instance, unsigned long SampleCount);
    void (*set_run_adding_gain)(LADSPA_Handle instance, LADSPA_Data Gain);
    void (*deactivate)(LADSPA_Handle instance);
    void (*cleanup)(LADSPA_Handle instance);
};

// The library's one entry, by this name: plug-in types are numbered from 0,
// and the first index past the last gives null.
using LADSPA_Descriptor_Function = const LADSPA_Descriptor* (*)(unsigned long Index);

} // extern "C"

inline constexpr char ladspaDescriptorEntry[] = "ladspa_descriptor";
// Hosts take an output control port of this name as the plug-in's latency in
// frames.
inline constexpr char ladspaLatencyPortName[] = "latency";
// The ID space hosts may assume.
inline constexpr unsigned long ladspaLastUniqueId = 0xFFFFFFul;
inline constexpr unsigned long ladspaLastDevelopmentId = 1000ul;

// The layouts on LP64 (x86-64, arm64) and ILP32 (x86, armhf): unsigned long
// is as wide as a pointer, and an int after it is padded to the next
// pointer.
#define BRINKWALL_LADSPA_LAYOUT(lp64, ilp32) (sizeof(void*) == 8 ? (lp64) : (ilp32))
static_assert(sizeof(LADSPA_Data) == 4, "32-bit samples");
static_assert(sizeof(unsigned long) == sizeof(void*), "LADSPA targets are LP64 or ILP32");
static_assert(sizeof(LADSPA_PortRangeHint) == 12, "range hint record");
static_assert(offsetof(LADSPA_PortRangeHint, LowerBound) == 4, "range hint lower bound");
static_assert(offsetof(LADSPA_PortRangeHint, UpperBound) == 8, "range hint upper bound");
static_assert(offsetof(LADSPA_Descriptor, Label) == BRINKWALL_LADSPA_LAYOUT(8, 4), "descriptor label");
static_assert(offsetof(LADSPA_Descriptor, Properties) == BRINKWALL_LADSPA_LAYOUT(16, 8),
              "descriptor properties");
static_assert(offsetof(LADSPA_Descriptor, Name) == BRINKWALL_LADSPA_LAYOUT(24, 12), "descriptor name");
static_assert(offsetof(LADSPA_Descriptor, PortCount) == BRINKWALL_LADSPA_LAYOUT(48, 24),
              "descriptor port count");
static_assert(offsetof(LADSPA_Descriptor, ImplementationData) == BRINKWALL_LADSPA_LAYOUT(80, 40),
              "descriptor implementation data");
static_assert(offsetof(LADSPA_Descriptor, instantiate) == BRINKWALL_LADSPA_LAYOUT(88, 44),
              "descriptor instantiate");
static_assert(offsetof(LADSPA_Descriptor, run) == BRINKWALL_LADSPA_LAYOUT(112, 56), "descriptor run");
static_assert(offsetof(LADSPA_Descriptor, cleanup) == BRINKWALL_LADSPA_LAYOUT(144, 72), "descriptor cleanup");
static_assert(sizeof(LADSPA_Descriptor) == BRINKWALL_LADSPA_LAYOUT(152, 76), "descriptor record");
