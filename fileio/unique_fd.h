// SPDX-License-Identifier: MIT
// A file descriptor closed when it goes out of scope, or on demand where a failing close matters.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace velorin::fileio {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_Fd(fd) {}

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&&) = delete;
    UniqueFd& operator=(UniqueFd&&) = delete;

    ~UniqueFd() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }

    int Get() const { return m_Fd; }

    // Closes now, so a failing close is seen; errno is kept on failure.
    bool Close() {
        const int fd = std::exchange(m_Fd, -1);
        return ::close(fd) == 0 || errno == EINTR;
    }

private:
    int m_Fd;
};

} // namespace velorin::fileio
