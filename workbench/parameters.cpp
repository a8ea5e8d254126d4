// SPDX-License-Identifier: MIT
#include "workbench/parameters.h"

#include <algorithm>
#include <limits>
#include <span>

namespace velorin::workbench {

// Builds one row per bench parameter from the library's table, falling back to a plain row
// wherever the table, its entry, the entry's name or a sensible range is missing. A null function,
// null table or non-positive count becomes an empty span, so one index check covers them all.
// StartValue then fits the bench's value into a row.
std::vector<ParameterRow> ParameterRows(matting::ParametersFn table) {
    std::vector<ParameterRow> rows;
    int count = 0;
    const VelorinParameter* first = table != nullptr ? table(&count) : nullptr;
    const std::span<const VelorinParameter> given =
        first != nullptr && count > 0 ? std::span(first, static_cast<std::size_t>(count))
                                      : std::span<const VelorinParameter>();
    for (std::size_t i = 0; i < kBenchParameters.size(); ++i) {
        ParameterRow& row = rows.emplace_back();
        if (i < given.size() && given[i].name != nullptr && given[i].minimum <= given[i].maximum) {
            const VelorinParameter& p = given[i];
            row.Name.assign(p.name);
            if (p.meaning != nullptr) {
                row.Meaning.assign(p.meaning);
            }
            row.Minimum = p.minimum;
            row.Maximum = p.maximum;
            row.LibraryDefault = p.defaultValue;
            row.FromTable = true;
            continue;
        }
        row.Name = 'p';
        row.Name += std::to_string(i + 1);
        row.Minimum = std::numeric_limits<int>::min();
        row.Maximum = std::numeric_limits<int>::max();
        row.LibraryDefault = kBenchParameters.at(i);
    }
    return rows;
}

int StartValue(const ParameterRow& row, std::size_t i) {
    // std::clamp needs Minimum <= Maximum, which ParameterRows ensures by refusing inverted
    // ranges. A bench value of 5 in a range of 0 to 3 starts at 3.
    return std::clamp(kBenchParameters.at(i), row.Minimum, row.Maximum);
}

} // namespace velorin::workbench
