// SPDX-License-Identifier: MIT
#include "workbench/command_line.h"
#include "workbench/workbench_window.h"

#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

int main(int argc, char** argv) {
    using namespace velorin::workbench;
    // The command line is read before Qt starts, so --help needs no display.
    const std::vector<std::string> args(argv + 1, argv + argc); // NOLINT: argv is an array
    CommandLine line;
    std::string error;
    switch (ParseCommandLine(args, line, error)) {
    case CommandAction::Help:
        std::cout << UsageText();
        return 0;
    case CommandAction::Version:
        std::cout << VersionText();
        return 0;
    case CommandAction::Error:
        std::cerr << kProgramName << ": " << error << '\n';
        return 2;
    case CommandAction::Run:
        break;
    }

    QApplication app(argc, argv);
    // The interface is Chinese, so Qt's own dialogs and buttons are too.
    QTranslator qtbase;
    if (qtbase.load(QStringLiteral("qtbase_zh_CN"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtbase);
    }
    WorkbenchWindow::Options options;
    options.LibraryPath = line.Library;
    WorkbenchWindow window(options);
    window.show();
    // The files open once the window is up, so their message boxes have an owner.
    QTimer::singleShot(0, &window, [&window, &line] { window.OpenFiles(line.Files); });
    return QApplication::exec();
}
