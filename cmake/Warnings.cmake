# One interface target carries the warning set; CI turns warnings into errors.
add_library(velorin_warnings INTERFACE)
target_compile_options(velorin_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow
    $<$<BOOL:${VELORIN_WERROR}>:-Werror>)
