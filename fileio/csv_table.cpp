// SPDX-License-Identifier: MIT
#include "fileio/csv_table.h"

#include "fileio/whole_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>
#include <unistd.h>

namespace velorin::fileio {

namespace fs = std::filesystem;

// The "*" in the format takes its precision from digits, so Fixed(12.3456, 3) gives "12.346";
// trailing zeros stay.
std::string Fixed(double v, int digits) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.*f", digits, v);
    return buffer.data();
}

std::string Short(double v) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.6g", v);
    return buffer.data();
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote is added here and once more below, so a"b leaves as "a""b"; commas and line
        // breaks pass unchanged inside the enclosing quotes.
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
        // The comma precedes every field but the first, so an empty field still holds its column:
        // a, nothing, b gives "a,,b".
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
    // Reached only by a value outside the enumerators; without a default case a compiler can warn
    // when a new status is not handled above.
    return "";
}

std::array<std::string, kDatasetColumns> DatasetFields(const DatasetRow& row) {
    std::array<std::string, kDatasetColumns> fields{};
    fields[0] = row.name;
    // Indices follow the column order of kDatasetCsvHeader. Height and unknown are plain numbers,
    // so width decides for all three; otherwise an unread picture would show zeros as if measured.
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
    return fields;
}

std::string DatasetRecord(const DatasetRow& row) {
    return CsvRecord(DatasetFields(row));
}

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
        // The error_code overload does not throw; a path that does not exist yet is simply no
        // folder and goes on to the next check.
        if (fs::is_directory(path, ec)) {
            error = path + ": is a folder";
            return false;
        }
        const fs::path parent = fs::path(path).parent_path();
        // A bare name such as "out.csv" has no parent, so the current folder is tested.
        const std::string folder = parent.empty() ? "." : parent.string();
        // Creating a file in a folder needs both write and search permission on it.
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            error = path + ": cannot write in " + folder + ": " +
                    std::generic_category().message(errno);
            return false;
        }
    }
    // The header takes the same route as the rows: out at once for "-", into m_Text for a file.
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

bool CsvOutput::Commit(std::string& error) {
    // Rows for a stream already left through Add, so only a flush remains.
    if (m_Stream != nullptr) {
        m_Stream->flush(); // whether it got there is the program's check of its output
        return true;
    }
    if (m_Path.empty()) {
        return true;
    }
    // The writer takes bytes, and this is a view into m_Text, not a copy. The text is kept
    // afterwards, so rows added later and committed again rewrite the whole table.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_Text.data());
    const fileio::WriteResult written = fileio::WriteWholeFile(m_Path, {bytes, m_Text.size()});
    if (!written) {
        error = m_Path + ": cannot write: " + fileio::EnglishReason(written);
        return false;
    }
    return true;
}

} // namespace velorin::fileio
