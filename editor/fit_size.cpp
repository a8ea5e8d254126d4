// SPDX-License-Identifier: MIT
// Placeholder until loading lands.
#include "editor/workspace.h"

namespace API {

void FitSize(int width, int height, int, int, int& left, int& top, int& fittedWidth,
             int& fittedHeight) {
    left = 0;
    top = 0;
    fittedWidth = width;
    fittedHeight = height;
}

} // namespace API
