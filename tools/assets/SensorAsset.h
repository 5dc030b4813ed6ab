// Writes the three sensor shell models as .gltf with a .bin beside each:
// "hand" (the back-of-hand module), "finger" (a fingertip coil shell) and
// "finger_f1_red" (the thumb's red shell). Metres, 16-bit indices, colour by
// material. orvelle-assets only; one thread.
#pragma once

#include <string>

namespace orv::assets {

enum class SensorShape { HandModule, Finger, FingerRed };

class SensorAsset {
public:
    static bool write(const std::string& path, SensorShape shape, std::string* error);
};

} // namespace orv::assets
