// orvelle-assets --out DIR: writes every model file the 3D view reads into
// DIR/web/... (hand models per style and side, the body, the sensor shells).
#include "BodyAsset.h"
#include "HandAsset.h"
#include "SensorAsset.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace orv::assets;

int main(int argc, char** argv)
{
    std::string out;
    // Stops one short of the last argument so argv[i + 1] exists. A trailing --out with no value
    // leaves out empty and ends in the usage text; of several, the last wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: orvelle-assets --out DIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path web = fs::path(out) / "web";
    struct HandFile { const char* folder; const char* stem; HandLook look; };
    const HandFile hands[] = {{"SK_hand9", "SK_hand9", HandLook::Mesh},
                              {"SK_Skeleton", "SK_Skeleton_hand", HandLook::Bone},
                              {"写实手_新", "SK_hand10_2", HandLook::Real}};
    std::string error;
    bool ok = true;
    // A failed model is reported and the rest are still written; ok only turns the exit code to 1.
    // The write call is evaluated before this body runs, so the shared error string holds that
    // call's message.
    auto check = [&](bool r, const fs::path& p) {
        if (!r) {
            std::fprintf(stderr, "orvelle-assets: %s: %s\n", p.c_str(), error.c_str());
            ok = false;
        }
    };
    std::error_code ec;
    for (const auto& h : hands) {
        fs::create_directories(web / h.folder, ec);
        // Side 0 is the left hand and side 1 the right: SK_Skeleton/SK_Skeleton_hand_l.glb, then
        // _r.glb.
        for (int side = 0; side < 2; ++side) {
            const fs::path p = web / h.folder / (std::string(h.stem) + (side ? "_r.glb" : "_l.glb"));
            check(HandAsset::write(p.string(), h.look, side == 1, &error), p);
        }
    }
    // The body sits directly in web, which the hand loop has created as the parent of its folders,
    // so this must stay after it.
    check(BodyAsset::write((web / "SK_robot_4.glb").string(), &error), web / "SK_robot_4.glb");
    fs::create_directories(web / "sensor_models", ec);
    const std::pair<const char*, SensorShape> sensors[] = {
        {"hand.gltf", SensorShape::HandModule}, {"finger.gltf", SensorShape::Finger},
        {"finger_f1_red.gltf", SensorShape::FingerRed}};
    for (const auto& s : sensors) {
        const fs::path p = web / "sensor_models" / s.first;
        check(SensorAsset::write(p.string(), s.second, &error), p);
    }
    return ok ? 0 : 1;
}
