// SPDX-License-Identifier: MIT
#include "tools/csv_table.h"

#include "tools/run_support.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin::tools {

namespace fs = std::filesystem;

// Turns table rows into CSV text and delivers that text to standard output, to a file or nowhere.
// CsvRecord passes its fields through CsvField, and DatasetRecord builds its row on top of both.
// CsvOutput::Open picks the destination and sends the header through Add, the same way later
// records go. A stream receives each record at once, while a file's records gather in m_Text until
// Commit hands them to ReplaceWhole. Without Commit, a file destination is therefore never
// touched.
std::string CsvField(std::string_view text) {
    // Only a comma, a quote or a line break forces quoting, so an empty field stays empty. With
    // quoting, inner quotes double: a,"b" becomes "a,""b""".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string CsvRecord(std::span<const std::string> fields) {
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            record += ',';
        }
        record += CsvField(fields[i]);
    }
    return record + '\n';
}

const char* StatusName(CaseStatus status) {
    switch (status) {
    case CaseStatus::Ok:
        return "ok";
    case CaseStatus::Failed:
        return "failed";
    case CaseStatus::NothingKnown:
        return "nothing-known";
    case CaseStatus::Unreadable:
        return "unreadable";
    }
    return "";
}

std::string DatasetRecord(const DatasetRow& row) {
    // Ten columns go out whatever is known, and groups without a value stay empty so later columns
    // keep their place. A row x with only the status Unreadable gives x, nine commas, then
    // unreadable.
    std::array<std::string, 10> fields{};
    fields[0] = row.name;
    if (row.width) {
        fields[1] = std::to_string(*row.width);
        fields[2] = std::to_string(row.height);
        fields[3] = std::to_string(row.unknown);
    }
    if (row.ms) {
        fields[4] = Fixed(*row.ms, 3);
    }
    if (row.errors) {
        fields[5] = Short(row.errors->sad);
        fields[6] = Short(row.errors->mse);
        fields[7] = Short(row.errors->grad);
        fields[8] = Short(row.errors->conn);
    }
    fields[9] = StatusName(row.status);
    return CsvRecord(fields);
}

namespace {

std::string Reason(int error) {
    return std::strerror(error); // NOLINT(concurrency-mt-unsafe): the tool's one thread reports
}

// The bytes into a new file beside path, synced, then renamed over it; path stays as it was on
// any failure.
bool ReplaceWhole(const std::string& path, const std::string& text, std::string& error) {
    const fs::path target(path);
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += std::to_string(getpid());
    name += ".tmp";
    // The temporary file shares the target's folder so that rename stays within one file system.
    // For out/scores.csv and process 4711 it is out/.scores.csv.4711.tmp.
    const fs::path temporary = target.parent_path() / name;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode so
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": cannot make a new file beside it: " + Reason(errno);
        return false;
    }
    std::size_t done = 0;
    int failure = 0;
    // write may take only part of the bytes, so done marks where the next call resumes; an
    // interrupted call (EINTR) is simply repeated.
    while (done < text.size() && failure == 0) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            failure = errno;
        }
    }
    // Syncing has to come before the rename, or a crash could leave the final name on a file whose
    // bytes never reached the disk.
    if (failure == 0 && fsync(fd) != 0) {
        failure = errno;
    }
    // The descriptor is closed even after a failure, but an earlier error is kept as the one to
    // report.
    if (close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        unlink(temporary.c_str());
        error = path + ": write failed: " + Reason(failure) + "; the file was left as it was";
        return false;
    }
    return true;
}

} // namespace

bool CsvOutput::Open(const std::string& path, std::string_view header, std::ostream& standardOutput,
                     std::string& error) {
    m_Path = path;
    m_Text.clear();
    m_Stream = path == "-" ? &standardOutput : nullptr;
    if (path.empty()) {
        return true;
    }
    if (m_Stream == nullptr) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            error = path + ": is a folder";
            return false;
        }
        const fs::path parent = fs::path(path).parent_path();
        const std::string folder = parent.empty() ? "." : parent.string();
        // The folder is tested rather than the file, because Commit creates a new file there and
        // renames it. Testing here reports a bad destination before the caller's work starts.
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            error = path + ": cannot write in " + folder + ": " + Reason(errno);
            return false;
        }
    }
    Add(std::string(header) + '\n');
    return true;
}

void CsvOutput::Add(const std::string& record) {
    if (m_Stream != nullptr) {
        *m_Stream << record << std::flush;
    } else if (!m_Path.empty()) {
        m_Text += record;
    }
}

// Stream errors stay set once they occur, so this one check also catches a record that failed in
// an earlier Add. An empty path succeeds without writing.
bool CsvOutput::Commit(std::string& error) {
    if (m_Stream != nullptr) {
        m_Stream->flush();
        if (!*m_Stream) {
            error = "standard output: write failed";
            return false;
        }
        return true;
    }
    return m_Path.empty() || ReplaceWhole(m_Path, m_Text, error);
}

} // namespace velorin::tools
