// SPDX-License-Identifier: MIT
#include "editor/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velorin::editor::FrmTest window; // its load event runs here, before the window shows
    window.show();
    return QApplication::exec();
}
