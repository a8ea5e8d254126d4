// SPDX-License-Identifier: MIT
// Placeholder until the brush and pointer handling land.
#include "editor/workspace.h"

namespace velorin::editor {

int Workspace::ToImageX(int x) const { return x; }

int Workspace::ToImageY(int y) const { return y; }

void Workspace::PaintDisc(int, int, int) {}

void Workspace::PaintStroke(Point, Point, int) {}

void Workspace::PicSrc_MouseDown(int, int, float, float) {}

void Workspace::PicSrc_MouseMove(int, int, float, float) {}

void Workspace::PicSrc_MouseUp(int, int, float, float) {}

void Workspace::ScrollPen_Change() {}

void Workspace::ScrollPen_Scroll() { ScrollPen_Change(); }

} // namespace velorin::editor
