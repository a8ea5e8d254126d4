// SPDX-License-Identifier: MIT
// What the folder modes of velorin-matte share: case folders, numbers as text, the median.
#pragma once

#include "fileio/csv_table.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velorin::tools {

// The CSV files are shared with the workbench's table of cases.
using fileio::CaseStatus;
using fileio::CsvField;
using fileio::CsvOutput;
using fileio::CsvRecord;
using fileio::DatasetRecord;
using fileio::DatasetRow;
using fileio::Fixed;
using fileio::kDatasetCsvHeader;
using fileio::Short;
using fileio::StatusName;

// "<entry> returned N" and, for our library's codes (1 and the errors), ": " and what N means.
std::string ReturnedText(const std::string& entry, int result, const std::string& detail = {});

std::string SizeText(int width, int height);

// False with "<what> is WxH but <image> is WxH" when the sizes differ.
bool SameSize(const std::string& what, int width, int height, int expectedWidth, int expectedHeight,
              const std::string& image, std::string& error);

double Median(std::vector<double> v);

// The folders inside `folder` that isCase takes, in name order; false with one line when
// `folder` is not one or holds no case (`description` then says what a case holds).
[[nodiscard]] bool ListCases(const std::string& folder,
                             const std::function<bool(const std::filesystem::path&)>& isCase,
                             const std::string& description,
                             std::vector<std::filesystem::path>& cases, std::string& error);

// Creates `folder` unless it exists.
[[nodiscard]] bool MakeFolder(const std::string& folder, std::string& error);

} // namespace velorin::tools
