// SPDX-License-Identifier: MIT
// ParametersPanel: a spin box for each of the library's parameters, a button back to the
// bench's values, and the last two runs' scores side by side when their parameters differ.
#pragma once

#include "workbench/parameters.h"

#include <array>
#include <string>
#include <vector>

#include <QWidget>

class QFormLayout;
class QLabel;
class QSpinBox;

namespace velorin::workbench {

// A run's parameters and its score line ("sad S  mse M  grad G  conn C").
struct RunScores {
    std::array<int, 3> Parameters{};
    std::string Line;
};

class ParametersPanel : public QWidget {
    Q_OBJECT

public:
    explicit ParametersPanel(QWidget* parent);

    // The rows anew, each at the bench's value.
    void SetRows(const std::vector<ParameterRow>& rows);
    std::array<int, 3> Values() const;
    void SetValues(const std::array<int, 3>& values);

    // earlier and later side by side; Clear hides them.
    void ShowComparison(const RunScores& earlier, const RunScores& later);
    void ClearComparison();

    QString ComparisonText() const;

private:
    void Reset();

    QFormLayout* m_Form = nullptr;
    std::array<QSpinBox*, 3> m_Boxes{};
    std::array<QLabel*, 3> m_Names{};
    std::vector<ParameterRow> m_Rows;
    QLabel* m_Comparison = nullptr;
};

} // namespace velorin::workbench
