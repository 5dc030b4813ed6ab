// The hand worker's IK stage: creates and rebuilds the hand IK instance from
// the user's (or the factory) calibration, runs one IK step per read with the
// finger disturbance flags, keeps the last good result for the frames the
// step skips, and works out the magnetic source (coil root) pose from the
// base calibration and the heading trim. No QObject, no port: it reports
// through the two callbacks it is given.
//
// Thread: the hand worker's thread (a plain value inside the worker).
#pragma once

#include "AxisMap.h"
#include "FingerDisturbDetector.h"
#include "HandFrameSnapshot.h"
#include "HandId.h"
#include "hand_ik.h"
#include "orvelle_magsensor.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace orv {

class HandIkStage {
public:
    using StatusCallback = std::function<void(const QString& line)>;
    // handIndex is the HandId; pos in metres, quat w, x, y, z.
    using PoseCallback = std::function<void(int handIndex, const float pos[3], const float quat[4])>;

    HandIkStage() = default;
    ~HandIkStage() { destroy(); }
    HandIkStage(const HandIkStage&) = delete;
    HandIkStage& operator=(const HandIkStage&) = delete;

    void setCallbacks(StatusCallback status, PoseCallback pose);

    // Reads the factory axis map and builds the instance for one hand; an old
    // instance is replaced only on success.
    bool create(HandId hand, const QString& userName, QString* error);
    // Rebuilds from the current calibration; on failure the old instance stays.
    bool recreate(const QString& userName);
    void destroy();
    bool hasIk() const { return m_handle != 0; }
    HandId hand() const { return m_hand; }

    // One IK step on a runtime frame; the result becomes the cache.
    void step(const orvelle_magsensor::Frame& frame, std::int64_t timestampNs, HandFrameSnapshot& snap,
              bool realCoil, bool magSourceAxes);
    // Copies the cached result into a frame the step skipped; with no good
    // result yet the frame says "no IK".
    void fillFromCache(HandFrameSnapshot& snap) const;
    void clearCache();

    void setPinchEnabled(bool on);
    void setMagDisturbEnabled(bool on);
    // Clamped to the trim limit, non-finite is 0; reports the new source pose.
    void setHeadingTrimDeg(double deg);
    double headingTrimDeg() const { return m_headingTrimDeg; }

    const AxisMap& axisMap() const { return m_axisMap; }
    const FingerDisturbDetector& disturbDetector() const { return m_disturbDetector; }
    FingerDisturbDetector& disturbDetector() { return m_disturbDetector; }

    // Reads the base calibration of the user (or the factory one) and reports
    // the source pose; no calibration leaves it unknown.
    void loadCoilRootPose(const QString& userName);
    void emitCoilRootPose();
    bool coilRootPose(float pos[3], float quat[4]) const;

private:
    struct CoilRoot {
        double eulerDeg[3] = {};
        double pos[3] = {};
        double source[3][3] = {};
        bool valid = false;
        float lastPos[3] = {};
        float lastQuat[4] = {1.f, 0.f, 0.f, 0.f};
    };

    ov_ik_handle createInstance(const QString& userName, QString* profilePathOut) const;
    void forgetDisturbedFlags();
    void configure(ov_ik_handle handle);
    static void stepHandle(ov_ik_handle handle, const IkInput& input, HandFrameSnapshot& snap, bool realCoil);
    void status(const QString& line) const;

    StatusCallback m_status;
    PoseCallback m_pose;
    ov_ik_handle m_handle = 0;
    HandId m_hand = Left;
    bool m_pinchEnabled = true;
    bool m_magDisturbEnabled = true;
    double m_headingTrimDeg = 0;
    AxisMap m_axisMap;
    FingerDisturbDetector m_disturbDetector;
    // The flags the instance holds (-1: not known), so a step tells it only changes.
    std::int8_t m_disturbedSent[FingerDisturbDetector::kFingers] = {-1, -1, -1, -1, -1};
    CoilRoot m_coilRoot;
    HandFrameSnapshot m_cache;
    bool m_cacheValid = false;
};

} // namespace orv
