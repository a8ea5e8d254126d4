// SPDX-License-Identifier: MIT
#include "editor/live_result.h"

#include "image/rounding.h"

namespace velorin::editor {

// Switches live mode off once a run exceeds the limit; exactly 500 ms or a NaN leaves it on.
bool LiveResult::RunTook(double elapsedMs) {
    if (!m_On || !(elapsedMs > kLimitMs)) {
        return false;
    }
    m_On = false;
    m_Reason = "实时处理已关闭：处理用时 " + std::to_string(RoundHalfEven(elapsedMs)) +
               " 毫秒，超过 0.5 秒。";
    return true;
}

} // namespace velorin::editor
