// SPDX-License-Identifier: MIT
// The parameter table and the version of velorin.h, for hosts that read them at run time.
#include "libvelorin/velorin.h"

#include <array>

namespace {

#define VELORIN_ROW(name, meaning, minimum, maximum, value)                                        \
    VelorinParameter{name, meaning, minimum, maximum, value},
constexpr std::array kParameters = {VELORIN_PARAMETER_ROWS(VELORIN_ROW)};
#undef VELORIN_ROW

} // namespace

extern "C" const VelorinParameter* VelorinParameters(int* count) {
    if (count != nullptr) {
        *count = static_cast<int>(kParameters.size());
    }
    return kParameters.data();
}

extern "C" const char* VelorinVersion(void) {
    return VELORIN_VERSION;
}
