// Writes the humanoid body model (.glb): 62 bones with the rig's "mixamorig:"
// names, centimetres, y up, facing +z with the left side at +x, arms out (the
// pose a body frame with all rotations at identity means), every bone's -Z
// axis along its limb. orvelle-assets only; one thread.
#pragma once

#include <string>

namespace orv::assets {

class BodyAsset {
public:
    static bool write(const std::string& path, std::string* error);
};

} // namespace orv::assets
