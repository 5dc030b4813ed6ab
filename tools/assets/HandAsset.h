// Writes the skinned hand models ("mesh", "bone" and "real" styles, both sides)
// as .glb files: 21 bones named after the hand joints with a side suffix, +Y
// along every finger bone, metres. The left hand is the mirror image of the
// right (x negated, winding reversed, no negative scale). orvelle-assets only; one thread.
#pragma once

#include <string>

namespace orv::assets {

enum class HandLook { Mesh, Bone, Real };

class HandAsset {
public:
    static bool write(const std::string& path, HandLook look, bool isRight, std::string* error);
};

} // namespace orv::assets
