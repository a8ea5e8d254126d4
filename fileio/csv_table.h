// SPDX-License-Identifier: MIT
// The CSV files of the folder modes (and of the workbench's batch table, which matches the
// dataset's): fields quoted as RFC 4180 asks, the dataset's columns in one place, and an output
// that is standard output for "-" and otherwise a file replaced only once it is whole.
#pragma once

#include "matting/matte_metrics.h"

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace velorin::fileio {

// A number with `digits` decimals, and with six significant digits, as the CSV files hold them.
std::string Fixed(double v, int digits);
std::string Short(double v);

// text as one field: in double quotes, with its quotes doubled, when it holds a comma, a quote or
// a line break; as it is otherwise.
std::string CsvField(std::string_view text);

// The fields, each through CsvField, joined by commas, and a line end.
std::string CsvRecord(std::span<const std::string> fields);

// What became of a dataset case: the CSV's last column.
enum class CaseStatus {
    Ok,           // matted (and scored where it has ground truth)
    Failed,       // the library returned an error code
    NothingKnown, // the trimap marks nothing as foreground or background
    Unreadable,   // a picture is missing, unreadable or of another size
};

const char* StatusName(CaseStatus status);

inline constexpr const char* kDatasetCsvHeader =
    "case,width,height,unknown,ms,sad,mse,grad,conn,status";

// One dataset case; what a case does not have stays empty in its row.
struct DatasetRow {
    std::string name;
    std::optional<int> width; // with height, once the picture was read
    int height = 0;
    std::size_t unknown = 0;
    std::optional<double> ms; // the call, when it succeeded
    std::optional<matting::MatteErrors> errors;
    CaseStatus status = CaseStatus::Ok;
};

inline constexpr std::size_t kDatasetColumns = 10;

// The row's fields as the CSV holds them, before quoting: what the workbench's table shows.
std::array<std::string, kDatasetColumns> DatasetFields(const DatasetRow& row);

std::string DatasetRecord(const DatasetRow& row);

// Where a mode's CSV goes: nowhere (no path), standard output ("-"), or a file. A file's rows
// are kept in memory and written beside it at Commit, then put in its place: until then, and
// after any failure, an earlier file stays as it was.
class CsvOutput {
public:
    // False with one line when path cannot take a file (a folder, or a folder that is missing
    // or not writable), so a long run is not made in vain. standardOutput serves "-".
    [[nodiscard]] bool Open(const std::string& path, std::string_view header,
                            std::ostream& standardOutput, std::string& error);

    void Add(const std::string& record);

    // Writes the file whole (fileio's checked writer) or flushes standard output; false with one
    // line when the file could not be written.
    [[nodiscard]] bool Commit(std::string& error);

private:
    std::string m_Path;
    std::ostream* m_Stream = nullptr; // "-"
    std::string m_Text;
};

} // namespace velorin::fileio
