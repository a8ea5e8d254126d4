// SPDX-License-Identifier: MIT
// LiveResult: whether a stroke's end runs the matting. Off at start; a run slower than the
// limit turns it off again, with the reason for the status bar.
#pragma once

#include <string>

namespace velorin::editor {

class LiveResult {
public:
    static constexpr double kLimitMs = 500;

    bool On() const { return m_On; }

    void SetOn(bool on) { m_On = on; }

    // After a live run of elapsedMs: true when that turned live mode off; reason() says why.
    bool RunTook(double elapsedMs);

    const std::string& Reason() const { return m_Reason; }

private:
    bool m_On = false;
    std::string m_Reason;
};

} // namespace velorin::editor
