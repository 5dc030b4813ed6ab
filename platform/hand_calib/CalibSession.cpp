#include "CalibSession.h"

#include "BoneLengthLimits.h"
#include "SectionText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orv::handcalib {
namespace {

namespace hm = orv::handmodel;

const char* const kFingerKeys[5] = {"thumb", "index", "middle", "ring", "pinky"};
const char* const kSegmentKeys[3] = {"mcp_to_pip", "pip_to_dip", "dip_to_tip"};
const char* const kFingerNames[5] = {"拇指", "食指", "中指", "无名指", "小指"};

// A coil further than this from its finger's plane means the take does not
// show the finger the archive claims (wrong glove or coil mounted wrongly).
constexpr double kMaxOffPlane = 0.015;
constexpr std::size_t kMinPoints = 60;
// Spreads of the priors: the logarithm of a hand's first-to-second segment
// ratio against the seed's, of one finger's against its hand's, and of a
// coil mount's error along the bone (m).
constexpr double kHandRatioSd = 0.1;
constexpr double kFingerRatioSd = 0.05;
constexpr double kMountSd = 0.0015;
// The most a pinch may change a distal length the basic fit found (fraction).
constexpr double kMaxPinchChange = 0.25;
// A finger base's spread about the model's across and out of the finger (m).
constexpr double kBaseSd = 0.0015;
// When the takes show it: the base's spread along the finger, and of the coil
// mount's height, about the model's (m).
constexpr double kBaseAlongSd = 0.002;
constexpr double kMountZSd = 0.0005;
// And of the distal coupling about the text's.
constexpr double kCouplingSd = 0.05;
// No glove shifts a coil this far: such a number is a broken caller.
constexpr double kMaxCoilShiftMm = 50.0;

} // namespace

CalibSession::CalibSession(bool isRight, std::string text, const hm::HandGeometry& geometry)
    : m_right(isRight), m_text(std::move(text)), m_geometry(geometry)
{
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s)
            m_length[f][s] = geometry.finger[f].length[s];
}

void CalibSession::setError(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_error = text;
    m_threadErrors[std::this_thread::get_id()] = text;
}

// The calling thread's last error when it has one, else the handle's last.
const char* CalibSession::lastError()
{
    std::lock_guard lock(m_mutex);
    const auto it = m_threadErrors.find(std::this_thread::get_id());
    m_errorCopy = it != m_threadErrors.end() ? it->second : m_error;
    return m_errorCopy.c_str();
}

const char* CalibSession::resultText()
{
    std::lock_guard lock(m_mutex);
    return m_result.empty() ? nullptr : m_result.c_str();
}

int CalibSession::readPoints(const char* path, const char* gesture, double prefix, std::vector<FingerPoint> out[5])
{
    if (!path || !*path) {
        setError(std::string("缺少标定数据路径：") + gesture);
        return 2;
    }
    Take take;
    std::string error;
    const TakeError e = readTake(path, m_right ? "right" : "left", gesture, &take, &error);
    if (e != TakeError::None) {
        setError(error);
        return e == TakeError::File ? 5 : 6;
    }
    if (cancelled())
        return 4;
    takePoints(take, m_geometry, m_right, prefix, out);
    if (out[0].size() < 20) {
        setError(std::string("有效样本太少：") + gesture);
        return 6;
    }
    return 0;
}

int CalibSession::setCoilShift(const double shiftMm[15])
{
    if (!shiftMm) {
        setError("缺少指尖线圈偏移");
        return 2;
    }
    for (int i = 0; i < 15; ++i)
        if (!std::isfinite(shiftMm[i]) || std::fabs(shiftMm[i]) > kMaxCoilShiftMm) {
            setError("指尖线圈偏移无效：" + fixed3(shiftMm[i]) + " mm");
            return 2;
        }
    std::lock_guard lock(m_mutex);
    std::copy(shiftMm, shiftMm + 15, &m_coilShiftMm[0][0]);
    m_haveCoilShift = true;
    return 0;
}

int CalibSession::stage12(const char* openPath, const char* fistPath, double openPrefix, double fistPrefix)
{
    std::vector<FingerPoint> open[5], fist[5];
    if (int rc = readPoints(openPath, "open_static", openPrefix, open))
        return rc;
    if (int rc = readPoints(fistPath, "fist_static", fistPrefix, fist))
        return rc;
    // An open hand: every finger's coil lies near the end of its straight finger.
    for (int f = 0; f < 5; ++f) {
        double mean = 0;
        for (const FingerPoint& p : open[f])
            mean += p.y;
        mean /= double(open[f].size());
        const double seed = m_geometry.finger[f].length[0] + m_geometry.finger[f].length[1]
            + m_geometry.finger[f].length[2];
        if (!(mean > 0.5 * seed && mean < 1.8 * seed)) {
            setError(std::string("平放静止数据不像张开的手：") + kFingerNames[f]);
            return 6;
        }
    }
    std::lock_guard lock(m_mutex);
    for (int f = 0; f < 5; ++f) {
        m_open[f] = std::move(open[f]);
        m_fist[f] = std::move(fist[f]);
    }
    m_haveStage12 = true;
    return 0;
}

int CalibSession::coilRot(const char* repeatedPath, double prefix)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_haveStage12) {
            m_error = "需先完成手掌与握拳阶段";
            return 8;
        }
    }
    std::vector<FingerPoint> pts[5];
    if (int rc = readPoints(repeatedPath, "repeated_fist", prefix, pts))
        return rc;
    for (int f = 1; f < 5; ++f) {
        double sum = 0;
        for (const FingerPoint& p : pts[f])
            sum += p.offPlane;
        if (sum / double(pts[f].size()) > kMaxOffPlane) {
            setError(std::string("线圈朝向与手指平面不符：") + kFingerNames[f]);
            return 6;
        }
    }
    std::lock_guard lock(m_mutex);
    for (int f = 0; f < 5; ++f)
        m_repeated[f] = std::move(pts[f]);
    return 0;
}

int CalibSession::fitFingers(const int* fingers, int count)
{
    std::vector<FingerPoint> pts[5];
    double start[5][3];
    double shift[5][3];
    bool shifted;
    {
        std::lock_guard lock(m_mutex);
        shifted = m_haveCoilShift;
        std::copy(&m_coilShiftMm[0][0], &m_coilShiftMm[0][0] + 15, &shift[0][0]);
    }
    for (int i = 0; i < count; ++i) {
        const int f = fingers[i];
        {
            std::lock_guard lock(m_mutex);
            // Not the flat hand: the glove's module-to-fingertip calibration
            // runs during that take and moves the coils' mounts at its end,
            // so only the later takes share one mount.
            for (const auto* set : {&m_fist[f], &m_repeated[f], &m_thumb[f]})
                pts[f].insert(pts[f].end(), set->begin(), set->end());
            std::copy(m_length[f], m_length[f] + 3, start[f]);
        }
        if (pts[f].size() < kMinPoints) {
            setError(std::string("有效样本太少：") + kFingerNames[f]);
            return 6;
        }
    }
    // Noisy takes cannot split a finger's first two segments well, so each
    // fit leans on the seed's proportion of them. A hand's proportions differ
    // from the seed's alike in all its fingers: several fingers fitted
    // together first find that common difference, loosely, and the prior of
    // each then follows it.
    double handLogRatio = 0;
    if (count > 1) {
        for (int i = 0; i < count; ++i) {
            const int f = fingers[i];
            FitPrior loose;
            loose.ratio = m_geometry.finger[f].length[0] / m_geometry.finger[f].length[1];
            loose.ratioSd = kHandRatioSd;
            loose.mountSd = kMountSd;
            loose.coupling = m_geometry.finger[f].distalCoupling;
            const FitResult r = fitFinger(pts[f], start[f], loose, m_cancel);
            if (r.cancelled)
                return 4;
            if (r.ok)
                handLogRatio += std::log(r.length[0] / r.length[1] / loose.ratio) / count;
        }
        if (!std::isfinite(handLogRatio))
            handLogRatio = 0;
        handLogRatio = std::clamp(handLogRatio, -0.5, 0.5);
    }
    for (int i = 0; i < count; ++i) {
        const int f = fingers[i];
        FitPrior prior;
        prior.ratio = m_geometry.finger[f].length[0] / m_geometry.finger[f].length[1] * std::exp(handLogRatio);
        prior.ratioSd = kFingerRatioSd;
        prior.mountSd = kMountSd;
        prior.baseSd = kBaseSd;
        // This fit keeps the text's coupling: lockstep takes cannot tell it
        // apart from the first two lengths and the mount.
        prior.coupling = m_geometry.finger[f].distalCoupling;
        FitResult r = fitFinger(pts[f], start[f], prior, m_cancel);
        if (r.cancelled)
            return 4;
        // Read as the runtime shows them, the coils sit where the model puts
        // them on the flat hand: what a finger that moved its joints in lockstep
        // leaves to go by. One whose joints moved apart shows where its base
        // and coil really are, and is fitted again from the coils unshifted,
        // its base free along the finger, its coil's height and its coupling free.
        double moved[3] = {0, 0, 0};
        if (shifted && r.ok && r.jointIndependence >= kMinJointIndependence) {
            moved[0] = (m_right ? -shift[f][0] : shift[f][0]) / 1000.0;
            moved[1] = shift[f][1] / 1000.0;
            moved[2] = shift[f][2] / 1000.0;
            FitPrior free = prior;
            free.baseAlongSd = kBaseAlongSd;
            free.mountZSd = kMountZSd;
            // The hand-wide proportion came from fits that held the base and
            // the coupling: this one leans on the model's own.
            free.ratio = m_geometry.finger[f].length[0] / m_geometry.finger[f].length[1];
            free.couplingSd = kCouplingSd;
            r = fitFinger(withMountMoved(pts[f], moved), start[f], free, m_cancel);
            if (r.cancelled)
                return 4;
        }
        const double seedTotal = m_geometry.finger[f].length[0] + m_geometry.finger[f].length[1]
            + m_geometry.finger[f].length[2];
        const double total = r.length[0] + r.length[1] + r.length[2];
        bool plausible = r.ok && r.rmsMm < 5.0 && total > 0.6 * seedTotal && total < 1.6 * seedTotal;
        for (int s = 0; s < 3 && plausible; ++s)
            plausible = r.length[s] > 0.3 * m_geometry.finger[f].length[s]
                && r.length[s] < 2.5 * m_geometry.finger[f].length[s];
        if (!plausible) {
            setError(std::string("无法拟合") + kFingerNames[f] + "节长（残差 " + fixed3(r.rmsMm) + " mm）");
            return 7;
        }
        std::lock_guard lock(m_mutex);
        const hm::FingerGeometry& seed = m_geometry.finger[f];
        m_length[f][0] = r.length[0];
        m_length[f][1] = r.length[1];
        m_mount[f][0] = r.mount[0] + moved[1];
        m_mount[f][1] = r.mount[1] + moved[2];
        m_mountAcross[f] = moved[0];
        m_coupling[f] = r.coupling;
        hm::rotateVector(seed.base.q, r.baseShift, m_baseShift[f]);
        // The coils cannot see the distal length: without fingertip contact it
        // keeps the seed's proportion to the two segments before it.
        m_length[f][2] = seed.length[2] * (r.length[0] + r.length[1]) / (seed.length[0] + seed.length[1]);
        // The distal length never goes below the coil's and pad's extent.
        m_length[f][2] = std::max(m_length[f][2], m_geometry.alongBoneMin[f]);
        m_solved |= 1u << f;
    }
    return 0;
}

int CalibSession::stage3(const char* repeatedPath, double prefix)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_haveStage12) {
            m_error = "需先完成手掌与握拳阶段";
            return 8;
        }
    }
    std::vector<FingerPoint> pts[5];
    bool have;
    {
        std::lock_guard lock(m_mutex);
        have = !m_repeated[1].empty();
    }
    if (!have) {
        if (int rc = readPoints(repeatedPath, "repeated_fist", prefix, pts))
            return rc;
        std::lock_guard lock(m_mutex);
        for (int f = 1; f < 5; ++f)
            m_repeated[f] = std::move(pts[f]);
    }
    static constexpr int kFour[4] = {1, 2, 3, 4};
    return fitFingers(kFour, 4);
}

int CalibSession::stage4(const char* thumbPath, double prefix)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_haveStage12) {
            m_error = "需先完成手掌与握拳阶段";
            return 8;
        }
    }
    std::vector<FingerPoint> pts[5];
    if (int rc = readPoints(thumbPath, "thumb_motion", prefix, pts))
        return rc;
    {
        std::lock_guard lock(m_mutex);
        m_thumb[0] = std::move(pts[0]);
    }
    static constexpr int kThumb[1] = {0};
    return fitFingers(kThumb, 1);
}

int CalibSession::stage5(const char* const paths[4], double prefix)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_completed && m_solved != 0x1Fu) {
            m_error = "需先有完整的手指参数";
            return 8;
        }
    }
    static const char* const kGestures[4] = {"pinch_thumb_index", "pinch_thumb_middle", "pinch_thumb_ring",
                                             "pinch_thumb_pinky"};
    PinchContact contacts[4];
    for (int t = 0; t < 4; ++t) {
        std::vector<FingerPoint> pts[5];
        if (int rc = readPoints(paths[t], kGestures[t], prefix, pts))
            return rc;
        const int finger = t + 1;
        PinchContact& c = contacts[t];
        for (int i = 0; i < 3; ++i)
            c.thumbDip[i] = c.thumbAxis[i] = c.thumbPalm[i] = c.fingerDip[i] = c.fingerAxis[i] = c.fingerPalm[i] = 0;
        for (const FingerPoint& p : pts[0])
            for (int i = 0; i < 3; ++i) {
                c.thumbDip[i] += p.dip[i] / double(pts[0].size());
                c.thumbAxis[i] += p.axis[i] / double(pts[0].size());
                c.thumbPalm[i] += p.palm[i] / double(pts[0].size());
            }
        for (const FingerPoint& p : pts[finger])
            for (int i = 0; i < 3; ++i) {
                c.fingerDip[i] += p.dip[i] / double(pts[finger].size());
                c.fingerAxis[i] += p.axis[i] / double(pts[finger].size());
                c.fingerPalm[i] += p.palm[i] / double(pts[finger].size());
            }
    }
    if (cancelled())
        return 4;
    // Each pinch is one held pose, which says little about the first two
    // segments (the basic takes measured them); the tips meeting in every
    // pinch measures the distal lengths, which no coil can see.
    double prior[5], distal[5];
    {
        std::lock_guard lock(m_mutex);
        for (int f = 0; f < 5; ++f)
            prior[f] = m_length[f][2];
    }
    if (!fitDistalFromPinches(contacts, prior, 0.05, distal)) {
        setError("对指数据无法确定指尖长度");
        return 7;
    }
    // Pads meeting behind the tips, or a pinch held loosely, give lengths the
    // basic fit's proportions rule out: such a finger keeps the basic result,
    // and every finger does when the thumb's is out (all pinches share it).
    bool keep[5];
    for (int f = 0; f < 5; ++f) {
        const double seed = m_geometry.finger[f].length[2];
        keep[f] = !(distal[f] > 0.5 * seed && distal[f] < 2.0 * seed)
            || std::fabs(distal[f] / prior[f] - 1.0) > kMaxPinchChange;
    }
    std::lock_guard lock(m_mutex);
    for (int f = 0; f < 5; ++f)
        if (!keep[0] && !keep[f])
            m_length[f][2] = std::max(distal[f], m_geometry.alongBoneMin[f]);
    return 0;
}

int CalibSession::useCompletedProfile()
{
    std::lock_guard lock(m_mutex);
    m_completed = true;
    m_solved = 0x1Fu;
    return 0;
}

int CalibSession::finalize()
{
    std::lock_guard lock(m_mutex);
    if (m_solved != 0x1Fu) {
        m_error = "手指参数未完成，无法生成标定结果";
        return 8;
    }
    std::string text = m_text;
    for (int f = 0; f < 5; ++f) {
        for (int s = 0; s < 3; ++s) {
            const double mm = m_length[f][s] * 1000.0;
            if (!(mm > 1e-6) || !std::isfinite(mm)) {
                m_error = std::string(kFingerNames[f]) + " 节长无效";
                return 9;
            }
            if (!replaceInSection(&text, std::string("bone_lengths.") + kFingerKeys[f], kSegmentKeys[s], mm)) {
                m_error = std::string("标定文本缺少 bone_lengths.") + kFingerKeys[f] + "." + kSegmentKeys[s];
                return 9;
            }
        }
    }
    // The coil mounts the fit found go into the per-user coil offsets, as the
    // coils are read with the runtime's shift, which every later session
    // applies at its start.
    for (int f = 0; f < 5; ++f) {
        const double radialMm = m_mountAcross[f] * 1000.0, alongMm = m_mount[f][0] * 1000.0,
                     dorsalMm = -m_mount[f][1] * 1000.0;
        if (radialMm == 0 && alongMm == 0 && dorsalMm == 0)
            continue;
        const std::string section = std::string("coil_offsets.") + kFingerKeys[f];
        double radial = 0, along = 0, dorsal = 0;
        if (!readInSection(text, section, "radial_mm", &radial) || !readInSection(text, section, "along_mm", &along)
            || !readInSection(text, section, "dorsal_mm", &dorsal)
            || !replaceInSection(&text, section, "radial_mm", radial + radialMm)
            || !replaceInSection(&text, section, "along_mm", along + alongMm)
            || !replaceInSection(&text, section, "dorsal_mm", dorsal + dorsalMm)) {
            m_error = "标定文本缺少 " + section;
            return 9;
        }
    }
    // The distal couplings the fit moved off the text's.
    for (int f = 0; f < 5; ++f) {
        if (!(m_coupling[f] > 0) || std::fabs(m_coupling[f] - m_geometry.finger[f].distalCoupling) < 5e-4)
            continue;
        const double c = std::clamp(m_coupling[f], kDistalCouplingMin, kDistalCouplingMax);
        if (!setLineInSection(&text, std::string("bone_lengths.") + kFingerKeys[f], hm::kDistalCouplingKey,
                              fixed3(c))) {
            m_error = std::string("标定文本缺少 bone_lengths.") + kFingerKeys[f];
            return 9;
        }
    }
    // The finger bases found, on top of those the text already had.
    for (int f = 0; f < 5; ++f) {
        double mm[3];
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            mm[i] = (m_geometry.baseOffset[f][i] + m_baseShift[f][i]) * 1000.0;
            mm[i] = std::clamp(mm[i], -kBaseOffsetMaxMm, kBaseOffsetMaxMm);
            any |= std::fabs(mm[i]) >= 0.0005;
        }
        if (!m_right)
            mm[0] = -mm[0];
        const std::string section = std::string("bone_lengths.") + kFingerKeys[f];
        if (any && !setVectorInSection(&text, section, hm::kBaseOffsetKey, mm)) {
            m_error = "标定文本缺少 " + section;
            return 9;
        }
    }
    m_result = std::move(text);
    return 0;
}

} // namespace orv::handcalib
