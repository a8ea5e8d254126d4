// SPDX-License-Identifier: MIT
#include "workbench/parameters_panel.h"

#include "workbench/window_text.h"

#include <sstream>

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace velorin::workbench {

namespace {

// "sad 1.2  mse 0.3 ..." as its name and value pairs.
std::vector<std::pair<std::string, std::string>> Scores(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string name;
    std::string value;
    // Both words must be read for a pair to count, so a trailing name without a value is dropped:
    // "sad 1.2 mse" gives one pair.
    while (words >> name >> value) {
        pairs.emplace_back(name, value);
    }
    return pairs;
}

QString Cell(const std::string& text) {
    // The comparison label renders rich text, so a stray < or & in the text must be escaped to
    // show as itself.
    return "<td align=\"right\">" + Qt8(text).toHtmlEscaped() + "</td>";
}

} // namespace

ParametersPanel::ParametersPanel(QWidget* parent) : QWidget(parent) {
    auto* column = Child<QVBoxLayout>(this);
    m_Form = Child<QFormLayout>();
    column->addLayout(m_Form);
    for (std::size_t i = 0; i < m_Boxes.size(); ++i) {
        m_Names.at(i) = Child<QLabel>(this);
        m_Boxes.at(i) = Child<QSpinBox>(this);
        m_Boxes.at(i)->setObjectName("Param" + QString::number(i + 1));
        m_Form->addRow(m_Names.at(i), m_Boxes.at(i));
    }
    auto* reset = Child<QPushButton>(QString::fromUtf8("恢复默认"), this);
    reset->setObjectName("ParamReset");
    reset->setToolTip(QString::fromUtf8("回到工作台的默认值 4、5、5"));
    connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
    column->addWidget(reset);
    m_Comparison = Child<QLabel>(this);
    m_Comparison->setObjectName("ParamComparison");
    m_Comparison->setTextFormat(Qt::RichText);
    m_Comparison->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_Comparison->hide();
    column->addWidget(m_Comparison);
    column->addStretch(1);
    // Gives the boxes names, ranges and values at once, so the panel works before any table is
    // supplied.
    SetRows(ParameterRows(nullptr));
}

void ParametersPanel::SetRows(const std::vector<ParameterRow>& rows) {
    m_Rows = rows;
    for (std::size_t i = 0; i < m_Boxes.size() && i < rows.size(); ++i) {
        const ParameterRow& row = rows[i];
        QSpinBox* box = m_Boxes.at(i);
        // The range has to be set before Reset writes the value, because a spin box forces values
        // into its current range.
        box->setRange(row.Minimum, row.Maximum);
        m_Names.at(i)->setText(Qt8(row.Name));
        const std::string tip =
            row.FromTable
                ? row.Meaning + "\n" + std::to_string(row.Minimum) + " … " +
                      std::to_string(row.Maximum) + "，算法库默认 " +
                      std::to_string(row.LibraryDefault)
                : "算法库没有参数表：p" + std::to_string(i + 1) + " 原样传给 AlphaMatting";
        box->setToolTip(Qt8(tip));
        m_Names.at(i)->setToolTip(Qt8(tip));
    }
    Reset();
}

void ParametersPanel::Reset() {
    // Start values come from m_Rows, so SetRows stores the rows before calling this. A box without
    // a row keeps its value.
    for (std::size_t i = 0; i < m_Boxes.size() && i < m_Rows.size(); ++i) {
        m_Boxes.at(i)->setValue(StartValue(m_Rows[i], i));
    }
}

std::array<int, 3> ParametersPanel::Values() const {
    return {m_Boxes[0]->value(), m_Boxes[1]->value(), m_Boxes[2]->value()};
}

void ParametersPanel::SetValues(const std::array<int, 3>& values) {
    // Each box clamps what it is given, so Values() can differ from the values passed in: 9 in a
    // range of 0 to 7 reads back as 7.
    for (std::size_t i = 0; i < m_Boxes.size(); ++i) {
        m_Boxes.at(i)->setValue(values.at(i));
    }
}

void ParametersPanel::ShowComparison(const RunScores& earlier, const RunScores& later) {
    QString html =
        QString::fromUtf8("<table cellspacing=\"0\" cellpadding=\"3\"><tr><th></th><th>上一次</th>"
                          "<th>这一次</th></tr>");
    // The names come from the rows set now, while the numbers come from the two runs.
    for (std::size_t i = 0; i < m_Rows.size() && i < 3; ++i) {
        html += "<tr><td>" + Qt8(m_Rows[i].Name).toHtmlEscaped() + "</td>" +
                Cell(std::to_string(earlier.Parameters.at(i))) +
                Cell(std::to_string(later.Parameters.at(i))) + "</tr>";
    }
    const auto before = Scores(earlier.Line);
    const auto after = Scores(later.Line);
    // Scores are matched by position, not by name, and labelled from the earlier run. Extra pairs
    // in the longer line are left out, and an empty line leaves only the parameter rows.
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        html += "<tr><td>" + Qt8(before[i].first).toHtmlEscaped() + "</td>" +
                Cell(before[i].second) + Cell(after[i].second) + "</tr>";
    }
    m_Comparison->setText(html + "</table>");
    m_Comparison->show();
}

void ParametersPanel::ClearComparison() {
    m_Comparison->clear();
    m_Comparison->hide();
}

QString ParametersPanel::ComparisonText() const {
    // isVisibleTo asks whether the label itself is hidden, so the text is returned even while the
    // panel is not on screen.
    return m_Comparison->isVisibleTo(this) ? m_Comparison->text() : QString();
}

} // namespace velorin::workbench
