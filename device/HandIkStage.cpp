/*
 * Runs the hand solver on sensor frames and writes the resulting poses into a snapshot. create()
 * loads the axis map and a solver instance, step() maps the nodes, forwards disturbance flags,
 * solves and caches the result, and fillFromCache() lends that result to snapshots that were not
 * solved. The base pose of the coil is worked out separately from the calibration text and the
 * heading trim, and goes out through the pose callback. Left-hand solver poses are mirrored on
 * their way into the snapshot.
 */
#include "HandIkStage.h"

#include "CalibrationText.h"
#include "DataPaths.h"
#include "HandId.h"
#include "HeadingTrim.h"
#include "ProfileStore.h"
#include "QuatMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace orv {
namespace {

using math::kDegToRad;

// Negating x reflects the point in the YZ plane. Position and rotation of a pose must be mirrored
// together, or the two no longer describe the same hand.
void mirrorPosition(float p[3], bool left)
{
    if (left)
        p[0] = -p[0];
}

void mirrorRotation(float q[4], bool left)
{
    if (left)
        math::mirrorQuatF(q);
}

} // namespace

// Set these before create(), which already reports status lines and the first coil pose; without a
// callback they are dropped.
void HandIkStage::setCallbacks(StatusCallback status, PoseCallback pose)
{
    m_status = std::move(status);
    m_pose = std::move(pose);
}

void HandIkStage::status(const QString& line) const
{
    if (m_status)
        m_status(line);
}

// Uses the user's profile when one exists, otherwise the seed built into the library. Returns 0 on
// failure. An empty path handed back tells the caller that the seed was tried, so there is no
// profile to blame. m_hand must be set first.
ov_ik_handle HandIkStage::createInstance(const QString& userName, QString* profilePathOut) const
{
    const HandId side = m_hand;
    const QString path = existingProfilePath(side, userName);
    if (profilePathOut)
        *profilePathOut = path;
    if (path.isEmpty()) {
        const char* seed = ov_ik_embedded_seed_toml(int(m_hand));
        return seed ? ov_ik_create_from_toml(seed, int(m_hand)) : 0;
    }
    return ov_ik_create_from_profile(toNativeFileName(path).constData(), int(m_hand));
}

// Takes the handle as an argument because it also runs on an instance not yet stored in m_handle.
// Pinch goes from the stage to the instance; tuning and heading trim come back from it, so a trim
// set earlier is replaced. A getter that fails leaves the stage's previous value.
void HandIkStage::configure(ov_ik_handle handle)
{
    ov_ik_set_pinch_enabled(handle, m_pinchEnabled);
    DisturbTuning tuning{};
    if (ov_ik_get_disturb_tuning(handle, &tuning) == 0)
        m_disturbDetector.applyTuning(tuning);
    double trim = 0;
    if (ov_ik_get_base_heading_trim_deg(handle, &trim) == 0)
        m_headingTrimDeg = trim;
}

// -1 equals neither 0 nor 1, so the next step with detection on sends all five flags, which a new
// instance has not received yet.
void HandIkStage::forgetDisturbedFlags()
{
    std::fill(std::begin(m_disturbedSent), std::end(m_disturbedSent), std::int8_t(-1));
}

void HandIkStage::destroy()
{
    forgetDisturbedFlags();
    if (m_handle) {
        ov_ik_destroy(m_handle);
        m_handle = 0;
    }
}

// On failure the previous instance stays in place, but the hand, and possibly the axis map, have
// already changed. error is written without a null check, so it must point to a string.
bool HandIkStage::create(HandId hand, const QString& userName, QString* error)
{
    m_hand = hand;
    const HandId side = m_hand;
    // Runs before the profile lookup, so that a migrated calibration can be found by it.
    migrateLegacyCalibToml(side, userName);

    const char* json = ov_ik_embedded_vkrt_json();
    if (!json || !*json) {
        *error = QStringLiteral("标定库缺少轴映射");
        return false;
    }
    QString parseError;
    if (!AxisMap::parse(QByteArray(json), &m_axisMap, &parseError)) {
        *error = QStringLiteral("轴映射无效: %1").arg(parseError);
        return false;
    }
    status(QStringLiteral("AxisMap 已加载出厂轴映射"));

    QString path;
    const ov_ik_handle handle = createInstance(userName, &path);
    if (!handle) {
        // The library gives no reason; the profile's own readers can.
        const QString why = path.isEmpty() ? QString() : profileProblem(path);
        *error = why.isEmpty() ? QStringLiteral("ov_ik_create 失败")
                               : QStringLiteral("ov_ik_create 失败: 标定档案 %1 无效: %2").arg(path, why);
        return false;
    }
    // The old instance goes only once the new one exists.
    destroy();
    configure(handle);
    m_handle = handle;
    forgetDisturbedFlags();
    // Comes last because the coil pose needs both the parsed axis map and the trim read by
    // configure().
    loadCoilRootPose(userName);
    status(QStringLiteral("handik 已创建"));
    return true;
}

// Rebuilds the solver after a calibration change, keeping the hand and the axis map from create().
// If the new instance cannot be made, the old one keeps running and the status line says why.
bool HandIkStage::recreate(const QString& userName)
{
    const HandId side = m_hand;
    migrateLegacyCalibToml(side, userName);
    QString path;
    const ov_ik_handle handle = createInstance(userName, &path);
    if (!handle) {
        const QString why = path.isEmpty() ? QString() : profileProblem(path);
        status(QStringLiteral("recreate IK 失败: ov_ik_create 失败（%1已保留旧 IK） path=%2")
                   .arg(why.isEmpty() ? QString() : why + QStringLiteral("，"),
                        path.isEmpty() ? QStringLiteral("（未找到用户标定）") : path));
        return false;
    }
    configure(handle);
    destroy();
    m_handle = handle;
    forgetDisturbedFlags();
    loadCoilRootPose(userName);
    status(QStringLiteral("handik 已按当前标定重建"));
    return true;
}

// The choice is remembered even without an instance; configure() applies it to the next one.
void HandIkStage::setPinchEnabled(bool on)
{
    m_pinchEnabled = on;
    if (m_handle)
        ov_ik_set_pinch_enabled(m_handle, on);
}

void HandIkStage::setMagDisturbEnabled(bool on)
{
    m_magDisturbEnabled = on;
    // step() sends no flags while detection is off, so a finger flagged at this moment would stay
    // flagged in the solver unless it is cleared here.
    if (!on && m_handle) {
        m_disturbDetector.reset();
        for (int f = 0; f < FingerDisturbDetector::kFingers; ++f) {
            ov_ik_set_finger_disturbed(m_handle, f, 0);
            m_disturbedSent[f] = 0;
        }
    }
}

void HandIkStage::setHeadingTrimDeg(double deg)
{
    m_headingTrimDeg = saneHeadingTrimDeg(deg);
    if (m_handle)
        ov_ik_set_base_heading_trim_deg(m_handle, m_headingTrimDeg);
    // The trim is part of the coil's pitch, so the pose is worked out again and sent to listeners.
    emitCoilRootPose();
}

// snap is both input and output: the caller must fill magConfidence beforehand, because the
// detector reads it from there.
void HandIkStage::step(const orvelle_magsensor::Frame& frame, std::int64_t timestampNs, HandFrameSnapshot& snap,
                       bool realCoil, bool magSourceAxes)
{
    IkInput input{};
    input.version = OV_IK_INPUT_VERSION;
    input.isRight = int(m_hand);
    input.timestampNs = timestampNs;
    input.frameNumber = frame.frameNumber;
    for (int i = 0; i < OV_IK_FINGERS; ++i)
        input.fingertips[i] = m_axisMap.mapNode(frame.nodes[i]);
    input.forearm = m_axisMap.mapNode(frame.nodes[orvelle_magsensor::kForearmNode]);

    if (m_handle && m_magDisturbEnabled) {
        bool disturbed[FingerDisturbDetector::kFingers];
        m_disturbDetector.update(snap.magConfidence, disturbed);
        for (int f = 0; f < FingerDisturbDetector::kFingers; ++f) {
            const std::int8_t flag = disturbed[f] ? 1 : 0;
            // Only changes are sent. If the call fails, the stored flag keeps its old value, so
            // the same change is tried again on the next step.
            if (flag != m_disturbedSent[f] && ov_ik_set_finger_disturbed(m_handle, f, flag) == 0)
                m_disturbedSent[f] = flag;
        }
    }

    stepHandle(m_handle, input, snap, realCoil);

    // Independent of the solver's result: the coil pose is filled in even when the solve failed.
    if (magSourceAxes && m_coilRoot.valid) {
        std::copy_n(m_coilRoot.lastPos, 3, snap.coilRootPos);
        std::copy_n(m_coilRoot.lastQuat, 4, snap.coilRootQuat);
        snap.coilRootValid = 1;
    }
    m_cache = snap;
    // A failed solve also replaces the cache, so an older good pose is not shown again after it.
    m_cacheValid = snap.ikValid != 0;
}

void HandIkStage::clearCache()
{
    m_cache = HandFrameSnapshot{};
    m_cacheValid = false;
}

// Copies only the solver's results and the coil pose. Sensor values, timestamp and frame index
// stay those of the caller's snapshot.
void HandIkStage::fillFromCache(HandFrameSnapshot& snap) const
{
    if (!m_cacheValid) {
        snap.ikStatus = 0;
        snap.ikValid = 0;
        return;
    }
    const HandFrameSnapshot& c = m_cache;
    std::memcpy(snap.jointPos, c.jointPos, sizeof snap.jointPos);
    std::memcpy(snap.jointQuat, c.jointQuat, sizeof snap.jointQuat);
    snap.ikStatus = c.ikStatus;
    snap.ikValid = c.ikValid;
    std::memcpy(snap.forearmPos, c.forearmPos, sizeof snap.forearmPos);
    std::memcpy(snap.forearmQuat, c.forearmQuat, sizeof snap.forearmQuat);
    snap.forearmValid = c.forearmValid;
    std::memcpy(snap.fkTipPos, c.fkTipPos, sizeof snap.fkTipPos);
    std::memcpy(snap.fkTipQuat, c.fkTipQuat, sizeof snap.fkTipQuat);
    std::memcpy(snap.targetTipPos, c.targetTipPos, sizeof snap.targetTipPos);
    std::memcpy(snap.targetTipQuat, c.targetTipQuat, sizeof snap.targetTipQuat);
    std::memcpy(snap.tipTargetValid, c.tipTargetValid, sizeof snap.tipTargetValid);
    snap.tipDiagValid = c.tipDiagValid;
    // Without a cached coil pose, the one already in snap is left alone.
    if (c.coilRootValid) {
        std::memcpy(snap.coilRootPos, c.coilRootPos, sizeof snap.coilRootPos);
        std::memcpy(snap.coilRootQuat, c.coilRootQuat, sizeof snap.coilRootQuat);
        snap.coilRootValid = 1;
    }
}

// Works in stages, each with its own valid flag: joints, then forearm, then fingertip diagnostics.
// A later stage that fails leaves the earlier results valid.
void HandIkStage::stepHandle(ov_ik_handle handle, const IkInput& input, HandFrameSnapshot& snap, bool realCoil)
{
    // Cleared up front, so that an early return cannot leave flags from a previous use of snap
    // standing.
    snap.ikValid = 0;
    snap.forearmValid = 0;
    snap.tipDiagValid = 0;
    std::fill_n(snap.forearmPos, 3, 0.f);
    const float identity[4] = {1.f, 0.f, 0.f, 0.f};
    std::copy_n(identity, 4, snap.forearmQuat);
    if (!handle) {
        snap.ikStatus = -4;
        return;
    }

    IkStepOutput output{};
    const int status = ov_ik_step(handle, &input, &output);
    snap.ikStatus = status;
    if (status < 0)
        return;   // the output's frame number is only meaningful after a good step
    snap.frameIndex = output.frameNumber;

    float pos[OV_IK_JOINTS][3] = {};
    float rot[OV_IK_JOINTS][4] = {};
    const int skeleton = ov_ik_skeleton_poses(handle, pos, rot);
    // A failure here replaces the good step status, and ikValid stays 0 although the frame index
    // has already moved on.
    if (skeleton != 0) {
        snap.ikStatus = skeleton;
        return;
    }
    const bool left = input.isRight == 0;
    for (int j = 0; j < OV_IK_JOINTS; ++j) {
        std::copy_n(pos[j], 3, snap.jointPos[j]);
        std::copy_n(rot[j], 4, snap.jointQuat[j]);
        mirrorPosition(snap.jointPos[j], left);
        mirrorRotation(snap.jointQuat[j], left);
    }
    snap.ikValid = 1;

    double fp[3] = {};
    double fq[4] = {};
    bool forearmValid = false;
    // If this fails, the forearm keeps the zero position and identity rotation set above.
    if (ov_ik_viz_forearm(handle, &input, fp, fq, &forearmValid) == 0 && forearmValid) {
        for (int k = 0; k < 3; ++k)
            snap.forearmPos[k] = static_cast<float>(fp[k]);
        for (int k = 0; k < 4; ++k)
            snap.forearmQuat[k] = static_cast<float>(fq[k]);
        mirrorPosition(snap.forearmPos, left);
        mirrorRotation(snap.forearmQuat, left);
        snap.forearmValid = 1;
    }

    if (!realCoil)
        return;
    // Results are gathered in local arrays and copied only after every call has succeeded, so a
    // failure midway never leaves half-updated tips in snap.
    double targetPos[5][3] = {};
    double targetRot[5][4] = {};
    if (ov_ik_viz_targets(handle, &input, targetPos, targetRot) != 0)
        return;
    double outTargetPos[5][3], outTargetRot[5][4], modelPos[5][3], modelRot[5][4], posErr[5], angErr[5];
    if (ov_ik_diag_fk(handle, targetPos, targetRot, outTargetPos, outTargetRot, modelPos, modelRot, posErr, angErr)
        != 0)
        return;
    float fkPos[5][3], fkRot[5][4], tgPos[5][3], tgRot[5][4];
    // Model tips and targets both go through the same conversion to the root frame, so the two can
    // be compared directly.
    if (ov_ik_world_poses_to_root(handle, 5, modelPos, modelRot, fkPos, fkRot) != 0)
        return;
    if (ov_ik_world_poses_to_root(handle, 5, targetPos, targetRot, tgPos, tgRot) != 0)
        return;
    for (int f = 0; f < 5; ++f) {
        std::copy_n(fkPos[f], 3, snap.fkTipPos[f]);
        std::copy_n(fkRot[f], 4, snap.fkTipQuat[f]);
        std::copy_n(tgPos[f], 3, snap.targetTipPos[f]);
        std::copy_n(tgRot[f], 4, snap.targetTipQuat[f]);
        mirrorPosition(snap.fkTipPos[f], left);
        mirrorRotation(snap.fkTipQuat[f], left);
        mirrorPosition(snap.targetTipPos[f], left);
        mirrorRotation(snap.targetTipQuat[f], left);
        snap.tipTargetValid[f] = input.fingertips[f].valid;
    }
    snap.tipDiagValid = 1;
}

void HandIkStage::loadCoilRootPose(const QString& userName)
{
    // Cleared first, so a failed load leaves no pose from the previous user.
    m_coilRoot.valid = false;
    const HandId side = m_hand;
    QString text;
    const QString path = existingProfilePath(side, userName);
    if (!path.isEmpty())
        loadProfileText(path, &text);
    // The default calibration is used both when there is no profile and when its text came back
    // empty.
    if (text.isEmpty() && !loadDefaultCalibToml(side, &text))
        return;
    BaseCalibration base;
    if (!readBaseCalibration(text, &base))
        return;
    std::copy_n(base.rot_rpy, 3, m_coilRoot.eulerDeg);
    std::copy_n(base.pos_xyz, 3, m_coilRoot.pos);
    for (int r = 0; r < 3; ++r)
        std::copy_n(m_axisMap.sourceRotation[r], 3, m_coilRoot.source[r]);
    m_coilRoot.valid = true;
    emitCoilRootPose();
}

// Builds the rotation as Rz * Ry * Rx * source, so the source axes are turned about x first, then
// y, then z. With all angles and the trim at 0 the product is just the source matrix.
void HandIkStage::emitCoilRootPose()
{
    if (!m_coilRoot.valid)
        return;
    const double roll = m_coilRoot.eulerDeg[0] * kDegToRad;
    // The trim adds to the y angle: a base of 10 degrees with a trim of 5 gives 15.
    const double pitch = (m_coilRoot.eulerDeg[1] + m_headingTrimDeg) * kDegToRad;
    const double yaw = m_coilRoot.eulerDeg[2] * kDegToRad;
    const double rz[3][3] = {{std::cos(yaw), -std::sin(yaw), 0}, {std::sin(yaw), std::cos(yaw), 0}, {0, 0, 1}};
    const double ry[3][3] = {{std::cos(pitch), 0, std::sin(pitch)}, {0, 1, 0}, {-std::sin(pitch), 0, std::cos(pitch)}};
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(roll), -std::sin(roll)}, {0, std::sin(roll), std::cos(roll)}};
    double rzy[3][3], r[3][3], m[3][3];
    math::matMul3(rz, ry, rzy);
    math::matMul3(rzy, rx, r);
    math::matMul3(r, m_coilRoot.source, m);
    double q[4];
    matrixToQuaternion(m, q);
    // Stored as well as sent, so step() and coilRootPose() return the same pose the callback
    // received.
    for (int k = 0; k < 3; ++k)
        m_coilRoot.lastPos[k] = static_cast<float>(m_coilRoot.pos[k]);
    for (int k = 0; k < 4; ++k)
        m_coilRoot.lastQuat[k] = static_cast<float>(q[k]);
    if (m_pose)
        m_pose(int(m_hand), m_coilRoot.lastPos, m_coilRoot.lastQuat);
}

// When it returns false, pos and quat are left untouched.
bool HandIkStage::coilRootPose(float pos[3], float quat[4]) const
{
    if (!m_coilRoot.valid)
        return false;
    std::copy_n(m_coilRoot.lastPos, 3, pos);
    std::copy_n(m_coilRoot.lastQuat, 4, quat);
    return true;
}

} // namespace orv
