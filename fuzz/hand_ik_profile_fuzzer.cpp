// A calibration text as the hand IK builds from it, then solved: a profile the
// IK accepts must never give a skeleton with a joint that is not a number, nor
// a finger reported solved with a non-finite coil error.
#include "HandModel.h"
#include "hand_ik.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

namespace hm = orv::handmodel;

void fill(IkPose* out, const hm::Pose& p)
{
    for (int i = 0; i < 3; ++i)
        out->position[i] = static_cast<float>(p.p[i]);
    for (int i = 0; i < 4; ++i)
        out->rotation[i] = static_cast<float>(p.q[i]);
    out->valid = 1;
}

// A default hand, bent a little more each step, in the source frame.
IkInput inputFor(int step, bool isRight)
{
    const hm::HandGeometry g = hm::defaultGeometry();
    const hm::Pose toSource = hm::inverse(g.sourceInWrist);
    IkInput in;
    std::memset(&in, 0, sizeof in);
    in.version = OV_IK_INPUT_VERSION;
    in.isRight = isRight ? 1 : 0;
    in.frameNumber = step;
    for (int f = 0; f < hm::kFingers; ++f) {
        const hm::FingerAngles a{0.05 * f, 0.2 + 0.3 * step, 0.3 + 0.2 * step};
        const hm::Pose coil = hm::compose(toSource, hm::forwardFinger(g.finger[f], a).coil);
        fill(&in.fingertips[f], isRight ? coil : hm::mirror(coil));
    }
    return in;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int side : {0, 1}) {
        const ov_ik_handle h = ov_ik_create_from_toml(text.c_str(), side);
        if (!h)
            continue;
        for (int step = 0; step < 3; ++step) {
            const IkInput in = inputFor(step, side != 0);
            IkStepOutput out{};
            if (ov_ik_step(h, &in, &out) < 0)
                continue;
            float p[21][3], q[21][4];
            if (ov_ik_skeleton_poses(h, p, q) != OV_IK_OK)
                __builtin_trap();   // a step that succeeded leaves a skeleton
            for (int j = 0; j < 21; ++j)
                for (int i = 0; i < 3; ++i)
                    if (!std::isfinite(p[j][i]))
                        __builtin_trap();
            for (int f = 0; f < hm::kFingers; ++f)
                if ((out.solvedMask & (1 << f)) && !std::isfinite(out.coilErrorMm[f]))
                    __builtin_trap();
        }
        ov_ik_destroy(h);
    }
    return 0;
}
