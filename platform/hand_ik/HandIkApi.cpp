// The C entry points of the hand IK library: a table of handles to solver
// instances, the embedded texts and the profile file functions.
#include "hand_ik.h"

#include "Angles.h"
#include "BuildStamp.h"
#include "HandIkSolver.h"
#include "HandModel.h"
#include "ProfileFile.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

using orv::handik::HandIkSolver;
namespace hm = orv::handmodel;

// The mutex covers both the map and the counter. The map is the sole owner of the solvers;
// everything else borrows a raw pointer through find().
struct Registry {
    std::mutex mutex;
    std::unordered_map<ov_ik_handle, std::unique_ptr<HandIkSolver>> instances;
    ov_ik_handle next = 1;
};

Registry& registry()
{
    // Built on first use, which the language makes thread-safe, so no entry point depends on the
    // order of static initialisation.
    static Registry r;
    return r;
}

// An instance is only used by the thread that owns its handle, so the lock
// guards the table, not the solve.
HandIkSolver* find(ov_ik_handle handle)
{
    // The pointer outlives the lock but not the instance: it is valid until ov_ik_destroy, which
    // must not run during another call on the same handle.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.instances.find(handle);
    return it == r.instances.end() ? nullptr : it->second.get();
}

ov_ik_handle createFromText(std::string_view text, int isRight)
{
    // Loaded before the lock is taken, so a slow parse does not block other handles. A text that
    // fails to load uses up no handle number, and its reason is dropped because no error string is
    // passed.
    auto solver = std::make_unique<HandIkSolver>();
    if (!solver->load(text, isRight != 0, nullptr))
        return 0;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const ov_ik_handle handle = r.next++;
    r.instances.emplace(handle, std::move(solver));
    return handle;
}

// Writes whole numbers, so it suits only axis maps made of 0, 1 and -1. Rounding matters: a plain
// cast would turn 0.9999 into 0. The identity gives "[[1, 0, 0], [0, 1, 0], [0, 0, 1]]".
std::string matrixJson(const double m[3][3])
{
    std::string s = "[";
    for (int r = 0; r < 3; ++r) {
        s += r ? ", [" : "[";
        for (int c = 0; c < 3; ++c) {
            s += c ? ", " : "";
            s += std::to_string(static_cast<int>(std::lround(m[r][c])));
        }
        s += "]";
    }
    return s + "]";
}

// The rotation keeps the order of Pose::q, scalar part first.
void writePose(const hm::Pose& p, double pos[3], double rot[4])
{
    for (int i = 0; i < 3; ++i)
        pos[i] = p.p[i];
    for (int i = 0; i < 4; ++i)
        rot[i] = p.q[i];
}

} // namespace

extern "C" {

const char* ov_ik_embedded_vkrt_json(void)
{
    static const std::string json = "{\n  \"format\": \"orvelle-axis-map/1\",\n  \"R_source_hw_to_urdf\": "
        + matrixJson(hm::kSourceHwToModel) + ",\n  \"R_coil_body_hw_to_urdf\": "
        + matrixJson(hm::kCoilBodyHwToModel) + "\n}\n";
    return json.c_str();
}

const char* ov_ik_embedded_seed_toml(int isRight)
{
    // Both sides are built on the first call and kept, so the returned pointer stays valid while
    // the program runs.
    static const std::string left = hm::defaultCalibrationText(false);
    static const std::string right = hm::defaultCalibrationText(true);
    return isRight ? right.c_str() : left.c_str();
}

ov_ik_handle ov_ik_create_from_toml(const char* utf8Text, int isRight)
{
    if (!utf8Text)
        return 0;
    return createFromText(utf8Text, isRight);
}

ov_ik_handle ov_ik_create_from_profile(const char* path, int isRight)
{
    if (!path)
        return 0;
    std::string bytes;
    // Every failure here becomes handle 0; ov_ik_read_profile is the call that returns the code
    // itself.
    if (orv::handik::readFileBytes(path, &bytes) != OV_IK_OK)
        return 0;
    // A file without the magic is a plain calibration text.
    if (bytes.size() >= 4 && bytes.compare(0, 4, "OVP1") == 0) {
        std::string text;
        if (orv::handik::decodeProfile(bytes, &text) != OV_IK_OK)
            return 0;
        return createFromText(text, isRight);
    }
    return createFromText(bytes, isRight);
}

void ov_ik_destroy(ov_ik_handle handle)
{
    // Declared before the lock so that it is destroyed after it: the solver is freed with the
    // table already unlocked.
    std::unique_ptr<HandIkSolver> doomed;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.instances.find(handle);
    if (it != r.instances.end()) {
        doomed = std::move(it->second);
        r.instances.erase(it);
    }
}

int ov_ik_step(ov_ik_handle handle, const IkInput* input, IkStepOutput* output)
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    if (!input)
        return OV_IK_ERR_ARGUMENT;
    // A null output is allowed, as step() checks it before each write. A finished step returns the
    // mask of held fingers, not just OV_IK_OK: fingers 0 and 2 held give 1 + 4 = 5.
    return s->step(*input, output);
}

int ov_ik_skeleton_poses(ov_ik_handle handle, float positions[21][3], float rotations[21][4])
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    if (!positions || !rotations)
        return OV_IK_ERR_ARGUMENT;
    // True from the first finished step until the next load. A later step that fails leaves the
    // last good skeleton in place, and that is what the caller then gets.
    if (!s->hasSkeleton())
        return OV_IK_ERR_NO_SOLUTION;
    // Entry 0 is the wrist at the origin; joint j of finger f is entry 1 + 4 * f + j, so the last
    // joint of finger 2 is entry 12.
    s->skeleton(positions, rotations);
    return OV_IK_OK;
}

int ov_ik_viz_forearm(ov_ik_handle handle, const IkInput* input, double position[3], double rotation[4],
                      bool* valid)
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    if (!input || !position || !rotation || !valid)
        return OV_IK_ERR_ARGUMENT;
    hm::Pose pose;
    *valid = s->forearm(*input, &pose);
    // A missing forearm is no error: the call returns OV_IK_OK, *valid is false and the outputs
    // hold the default pose.
    if (!*valid)
        pose = hm::Pose{};
    writePose(pose, position, rotation);
    return OV_IK_OK;
}

int ov_ik_viz_targets(ov_ik_handle handle, const IkInput* input, double positions[5][3], double rotations[5][4])
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    if (!input || !positions || !rotations)
        return OV_IK_ERR_ARGUMENT;
    hm::Pose t[hm::kFingers];
    bool valid[hm::kFingers];
    // These poses are in the source frame, with the coil bias taken off and a left hand mirrored.
    // The valid flags are not handed on; a finger without a target has 0 as the first number of
    // its rotation.
    s->targets(*input, t, valid);
    for (int f = 0; f < hm::kFingers; ++f)
        writePose(t[f], positions[f], rotations[f]);
    return OV_IK_OK;
}

int ov_ik_diag_fk(ov_ik_handle handle, const double targetPositions[5][3], const double targetRotations[5][4],
                  double outTargetPositions[5][3], double outTargetRotations[5][4], double modelPositions[5][3],
                  double modelRotations[5][4], double posErrorM[5], double angleErrorDeg[5])
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    // The target copies and the two error arrays are optional and are checked where they are
    // written.
    if (!targetPositions || !targetRotations || !modelPositions || !modelRotations)
        return OV_IK_ERR_ARGUMENT;
    if (!s->hasSkeleton())
        return OV_IK_ERR_NO_SOLUTION;
    for (int f = 0; f < hm::kFingers; ++f) {
        hm::Pose target;
        for (int i = 0; i < 3; ++i)
            target.p[i] = targetPositions[f][i];
        for (int i = 0; i < 4; ++i)
            target.q[i] = targetRotations[f][i];
        // The angle below needs unit quaternions, and the caller's may not be.
        hm::quatNormalize(target.q);
        // The model coil of the last finished step, carried back into the source frame, so the
        // targets must be in that frame too.
        const hm::Pose model = s->modelCoilInSource(f);
        if (outTargetPositions && outTargetRotations)
            writePose(target, outTargetPositions[f], outTargetRotations[f]);
        writePose(model, modelPositions[f], modelRotations[f]);
        const double d[3] = {model.p[0] - target.p[0], model.p[1] - target.p[1], model.p[2] - target.p[2]};
        if (posErrorM)
            posErrorM[f] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (angleErrorDeg) {
            double dot = 0;
            for (int i = 0; i < 4; ++i)
                dot += model.q[i] * target.q[i];
            // The dot product of two unit quaternions is the cosine of half the angle between
            // them: 0.5 gives 2 * 60 = 120 degrees. The absolute value is there because q and -q
            // are the same rotation, and the cap at 1 because rounding above it would make acos
            // return NaN.
            angleErrorDeg[f] = 2 * std::acos(std::min(1.0, std::abs(dot))) * orv::math::kRadToDeg;
        }
    }
    return OV_IK_OK;
}

int ov_ik_world_poses_to_root(ov_ik_handle handle, int count, const double positions[][3],
                              const double rotations[][4], float outPositions[][3], float outRotations[][4])
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    // A count of 0 is an error too. All checks come before the loop, so a refused call writes
    // nothing.
    if (count < 1 || count > 64 || !positions || !rotations || !outPositions || !outRotations)
        return OV_IK_ERR_ARGUMENT;
    for (int k = 0; k < count; ++k) {
        hm::Pose in;
        for (int i = 0; i < 3; ++i)
            in.p[i] = positions[k][i];
        for (int i = 0; i < 4; ++i)
            in.q[i] = rotations[k][i];
        hm::quatNormalize(in.q);
        // Uses the hand side of the latest step, or the one given at creation before any step, and
        // the current heading trim. No solved skeleton is needed.
        const hm::Pose out = s->sourceToWrist(in);
        for (int i = 0; i < 3; ++i)
            outPositions[k][i] = static_cast<float>(out.p[i]);
        for (int i = 0; i < 4; ++i)
            outRotations[k][i] = static_cast<float>(out.q[i]);
    }
    return OV_IK_OK;
}

int ov_ik_set_pinch_enabled(ov_ik_handle handle, bool enabled)
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    s->setPinchEnabled(enabled);
    return OV_IK_OK;
}

int ov_ik_set_finger_disturbed(ov_ik_handle handle, int finger, int disturbed)
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    // The number indexes the solver's per-finger arrays, so it is checked here. A disturbed finger
    // keeps its last angles and appears in the held mask; a disturbed thumb or index also switches
    // the pinch off.
    if (finger < 0 || finger >= hm::kFingers)
        return OV_IK_ERR_ARGUMENT;
    s->setFingerDisturbed(finger, disturbed != 0);
    return OV_IK_OK;
}

int ov_ik_get_disturb_tuning(ov_ik_handle handle, DisturbTuning* out)
{
    // The handle is only checked for existence: the values below are constants, the same for each
    // instance.
    if (!find(handle))
        return OV_IK_ERR_HANDLE;
    if (!out)
        return OV_IK_ERR_ARGUMENT;
    out->lowThreshold = 0.6f;
    out->suspectThreshold = 0.75f;
    out->suspectFrames = 5;
    out->recoverThreshold = 0.8f;
    out->latchMs = 40;
    out->releaseMs = 200;
    out->latchedReleaseMs = 1000;
    return OV_IK_OK;
}

int ov_ik_set_base_heading_trim_deg(ov_ik_handle handle, double degrees)
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    // The solver stores what saneHeadingTrimDeg makes of the value, so read it back with the
    // getter to see what applies. Later steps use it when they place the source frame.
    s->setHeadingTrimDeg(degrees);
    return OV_IK_OK;
}

int ov_ik_get_base_heading_trim_deg(ov_ik_handle handle, double* outDegrees)
{
    HandIkSolver* s = find(handle);
    if (!s)
        return OV_IK_ERR_HANDLE;
    if (!outDegrees)
        return OV_IK_ERR_ARGUMENT;
    *outDegrees = s->headingTrimDeg();
    return OV_IK_OK;
}

// Meant for two calls: a null buffer with capacity 0 returns the length in bytes, then a buffer of
// at least length + 1 receives the text. Five bytes of text need a capacity of 6.
int ov_ik_read_profile(const char* path, char* buffer, int capacity)
{
    if (!path || capacity < 0 || (!buffer && capacity != 0))
        return OV_IK_ERR_ARGUMENT;
    std::string text;
    // The file is read anew on each call, so it may have grown since its length was asked for; the
    // capacity check below catches that.
    const int rc = orv::handik::readProfile(path, &text);
    if (rc != OV_IK_OK)
        return rc;
    const int length = static_cast<int>(text.size());
    if (!buffer)
        return length;
    if (capacity < length + 1)
        return OV_IK_ERR_CAPACITY;
    text.copy(buffer, text.size());
    // std::string::copy writes no terminator, which is why the check above asks for one byte more.
    buffer[length] = '\0';
    return length;
}

int ov_ik_write_profile(const char* path, const char* utf8Text)
{
    // An empty path is refused, but an empty text is passed on to writeProfile.
    if (!path || !*path || !utf8Text)
        return OV_IK_ERR_ARGUMENT;
    return orv::handik::writeProfile(path, utf8Text);
}

const char* ov_ik_version(void)
{
    return "0.1.0";
}

const char* ov_ik_build_time(void)
{
    // The stamp is fixed when this source is compiled, and static storage keeps the returned
    // pointer valid.
    static constexpr orv::buildstamp::Stamp kBuilt = orv::buildstamp::isoStamp(__DATE__, __TIME__);
    return kBuilt.data();
}

} // extern "C"
