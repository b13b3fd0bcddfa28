# Our own targets link this; third-party sources built beside them do not.
add_library(brinkwall_warnings INTERFACE)
target_compile_options(brinkwall_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Werror)
