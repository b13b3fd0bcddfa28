# The product's identity, in one place: the C++ header identity/identity.h
# and the LV2 Turtle are generated from it and from project(... VERSION ...).
# Hosts store the identifiers in saved sessions: they never change.
set(BRINKWALL_NAME "Brinkwall")
set(BRINKWALL_VENDOR "saltmoor")
set(BRINKWALL_DESCRIPTION "Stereo clipper with one sample of look-ahead and a jittered ceiling")
set(BRINKWALL_CLAP_ID "com.saltmoor.brinkwall")
set(BRINKWALL_LV2_URI "urn:saltmoor:brinkwall")
set(BRINKWALL_VST2_ID "brkw")
set(BRINKWALL_VST3_CLASS_ID 0x049F0779 0xE2129115 0x6C6B76BC 0x4BD73028)
# LADSPA's ID is 24 bits: "brk", the first three letters of the VST 2.4 ID
# (0x62726B), clear of the registry's blocks and every ID Debian's LADSPA
# plug-ins use (docs/formats.md says how it was checked). The label, with
# the library's file, is how hosts name it.
set(BRINKWALL_LADSPA_ID 6451819)
set(BRINKWALL_LADSPA_LABEL "brinkwall")
set(BRINKWALL_COPYRIGHT "2027 saltmoor, ISC licence")
# The one frame the look-ahead holds back.
set(BRINKWALL_LATENCY_FRAMES 1)
set(BRINKWALL_INPUT_BUS "Input")
set(BRINKWALL_OUTPUT_BUS "Output")
set(BRINKWALL_PORT_NAMES "Left in" "Right in" "Left out" "Right out")
# The clip meters of the CLAP, VST 3 and LV2 builds, in this order: the
# LV2 symbol, the VST 3 and CLAP parameter id, the name, a short name, the
# unit shown, the LV2 unit, the range, and the reading of silence. Sessions
# store symbols and ids: they never change. The ranges are what a clipper
# does, since hosts draw a bar from minimum to maximum: clipping takes a few
# percent of samples by a few dB off the peaks (the demo's tenths of a second
# reach 14 % and 6.6 dB); past a quarter of the samples, or 12 dB, it is
# distorting the whole waveform, and a full bar says so. The peak spans a
# usual peak meter's 60 dB.
set(BRINKWALL_METERS
    "clipped|1|Clipped|Clip|%|pc|0|25|0"
    "reduction|2|Max reduction|Reduct|dB|db|0|12|0"
    "peak|3|Output peak|Peak|dBFS|db|-60|0|-60")

# LV2 reads an odd or zero minor version as unstable, and has no major: the
# minor is twice (100 x major + minor), the micro the patch number, so
# 1.0.0 is 200.0 and 1.2.3 is 204.3.
if(PROJECT_VERSION_MINOR GREATER_EQUAL 100)
    message(FATAL_ERROR "the LV2 version rule needs a minor version below 100")
endif()
math(EXPR BRINKWALL_LV2_MINOR "2 * (100 * ${PROJECT_VERSION_MAJOR} + ${PROJECT_VERSION_MINOR})")
set(BRINKWALL_LV2_MICRO ${PROJECT_VERSION_PATCH})

string(SUBSTRING "${BRINKWALL_VST2_ID}" 0 1 BRINKWALL_VST2_ID_0)
string(SUBSTRING "${BRINKWALL_VST2_ID}" 1 1 BRINKWALL_VST2_ID_1)
string(SUBSTRING "${BRINKWALL_VST2_ID}" 2 1 BRINKWALL_VST2_ID_2)
string(SUBSTRING "${BRINKWALL_VST2_ID}" 3 1 BRINKWALL_VST2_ID_3)
list(JOIN BRINKWALL_VST3_CLASS_ID ", " BRINKWALL_VST3_CLASS_WORDS)
list(GET BRINKWALL_PORT_NAMES 0 BRINKWALL_PORT_0)
list(GET BRINKWALL_PORT_NAMES 1 BRINKWALL_PORT_1)
list(GET BRINKWALL_PORT_NAMES 2 BRINKWALL_PORT_2)
list(GET BRINKWALL_PORT_NAMES 3 BRINKWALL_PORT_3)

# The meters as C++ records and as LV2 ports (after the four audio ports
# and the latency port).
set(BRINKWALL_METER_RECORDS "")
set(BRINKWALL_LV2_METER_PORTS "")
set(BRINKWALL_LV2_FIRST_METER_PORT 5)
set(port ${BRINKWALL_LV2_FIRST_METER_PORT})
foreach(meter IN LISTS BRINKWALL_METERS)
    string(REPLACE "|" ";" fields "${meter}")
    list(GET fields 0 symbol)
    list(GET fields 1 id)
    list(GET fields 2 title)
    list(GET fields 3 short)
    list(GET fields 4 unit)
    list(GET fields 5 lv2unit)
    list(GET fields 6 minimum)
    list(GET fields 7 maximum)
    list(GET fields 8 rest)
    string(APPEND BRINKWALL_METER_RECORDS
        "    {\"${symbol}\", ${id}u, \"${title}\", \"${short}\", \"${unit}\", ${minimum}.0, ${maximum}.0, ${rest}.0},\n")
    string(APPEND BRINKWALL_LV2_METER_PORTS " , [
        a lv2:ControlPort ,
            lv2:OutputPort ;
        lv2:index ${port} ;
        lv2:symbol \"${symbol}\" ;
        lv2:name \"${title}\" ;
        lv2:portProperty lv2:connectionOptional ;
        units:unit units:${lv2unit} ;
        lv2:minimum ${minimum} ;
        lv2:maximum ${maximum}
    ]")
    math(EXPR port "${port} + 1")
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/identity/identity.h.in ${PROJECT_BINARY_DIR}/generated/identity/identity.h @ONLY)
add_library(brinkwall_identity INTERFACE)
target_include_directories(brinkwall_identity INTERFACE ${PROJECT_BINARY_DIR}/generated)
