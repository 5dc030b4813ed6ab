// Loads a binary glTF (.glb) skinned model into a SkinnedGlbModel through
// tinygltf. Every accessor and every index is checked against its buffer and
// the vertex count before it is read; a file that fails a check is refused.
// Pure functions; called on the rendering (GUI) thread and from tests.
#pragma once

#include "SkinnedGlbModel.h"

#include <QString>

#include <string>
#include <vector>

namespace orv {

// mode 1: hand model (bone names, unit fix, rest data); mode 2: body model.
bool loadSkinnedGlb(const QString& path, SkinnedGlbModel* out, int mode);

// "pasted__" prefix and a "_l"/"_r" side suffix removed.
std::string normalizeBoneName(const std::string& name);
void fillJointTable(std::int32_t table[kHandJointCount], std::int32_t value);

} // namespace orv
