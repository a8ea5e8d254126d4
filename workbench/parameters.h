// SPDX-License-Identifier: MIT
// The library's three parameters as the workbench offers them: the library's own table when it
// has one, else p1..p3 as plain numbers, each starting at the bench's value.
#pragma once

#include "matting/library_binding.h"

#include <array>
#include <string>
#include <vector>

namespace velorin::workbench {

// What the bench always passes.
inline constexpr std::array<int, 3> kBenchParameters = {4, 5, 5};

struct ParameterRow {
    std::string Name;
    std::string Meaning; // "" without a table
    int Minimum = 0;
    int Maximum = 0;
    int LibraryDefault = 0;
    bool FromTable = false;
};

// Three rows: the table's first three (a row whose range is empty is taken as plain), then
// plain rows p1..p3 over the whole int range for any the table lacks.
std::vector<ParameterRow> ParameterRows(matting::ParametersFn table);

// The bench's value for row i, within the row's range.
int StartValue(const ParameterRow& row, std::size_t i);

} // namespace velorin::workbench
