// SPDX-License-Identifier: MIT
// Placeholder until loading lands.
#include "editor/workspace.h"

namespace velorin::editor {

Workspace::Workspace(Hooks hooks) : m_Hooks(std::move(hooks)) {}

void Workspace::Load(const std::string&) {}

void Workspace::LoadImageFile(const std::string&) {}

void Workspace::Unload() {}

bool Workspace::HasPicture() const { return m_Image && m_Image->handle() != nullptr; }

void Workspace::RedrawSrc() {}

void Workspace::RedrawDest(bool) {}

} // namespace velorin::editor
