/*
 * Averages how far each fingertip lies from the reference open hand, as a state machine fed one
 * frame at a time. setReference() comes before start(); feed() then gathers sums and device time
 * until it reaches Done, or falls back to Idle with a reason in the message. checkHostTime()
 * covers the case where feed() is no longer called.
 */
#include "Mod2FtCalibrator.h"

#include "QuatMath.h"
#include "TextFormat.h"

#include <cmath>

namespace orvelle_magsensor::detail {
namespace {

// Row-major rotation of a unit quaternion x, y, z, w.
void rotationOf(const double q[4], double r[3][3])
{
    const double wxyz[4] = {q[3], q[0], q[1], q[2]};
    orv::math::matrixFromQuat(wxyz, r);
}

} // namespace

Mod2FtCalibrator::Mod2FtCalibrator()
{
    for (NominalNode& n : m_reference.node)
        n = NominalNode{};
    reset();
}

void Mod2FtCalibrator::setReference(const NominalHand& hand, const double appliedMm[5][3])
{
    m_reference = hand;
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 3; ++k)
            m_applied[f][k] = appliedMm[f][k];
}

void Mod2FtCalibrator::reset()
{
    m_state = Mod2FtCalibState::Idle;
    m_message = "模组-指尖标定未开始";
    m_haveTime = false;
}

// Clears what the average is built from, but not m_elapsedUs, so a restless hand still runs into
// the time limit.
void Mod2FtCalibrator::restartStillRun()
{
    m_haveAnchor = false;
    m_completeUs = 0;
    m_count = 0;
    for (auto& s : m_sum)
        s[0] = s[1] = s[2] = 0;
}

void Mod2FtCalibrator::start(Clock::time_point now)
{
    m_startedAt = now;
    m_state = Mod2FtCalibState::Running;
    m_message = "模组-指尖标定进行中，请张开手并保持静止";
    m_haveTime = false;
    m_lastComplete = false;
    m_sawMoved = false;
    m_elapsedUs = 0;
    restartStillRun();
}

// There is no separate failed state: the state returns to Idle and only the message tells. Offsets
// of an earlier success stay.
void Mod2FtCalibrator::fail(const std::string& why)
{
    m_state = Mod2FtCalibState::Idle;
    m_message = "模组-指尖标定失败: " + why;
}

void Mod2FtCalibrator::feed(const Frame& frame, std::uint32_t deviceTimeUs)
{
    if (m_state != Mod2FtCalibState::Running)
        return;
    // Every node has to be valid, not just the five fingertips that are averaged.
    bool complete = true;
    for (int i = 0; i < kNodeCount; ++i)
        complete = complete && frame.nodes[i].valid != 0;

    if (complete) {
        bool moved = false;
        // Without an anchor the loop is skipped, so the first complete frame never counts as
        // moved.
        for (int f = 0; f < 5 && m_haveAnchor; ++f) {
            double d2 = 0;
            // Measured from the anchor, not the last frame, so slow drift adds up. A shift of (3,
            // 2, 2) mm gives 17, above 4 * 4 = 16: moved.
            for (int k = 0; k < 3; ++k)
                d2 += std::pow(frame.nodes[f].position[k] - m_anchor[f][k], 2);
            moved = moved || d2 > kStillMm * kStillMm;
        }
        if (moved) {
            m_sawMoved = true;
            restartStillRun();
        }
        // After a restart the frame that moved becomes the new anchor and the first sample of the
        // new run.
        if (!m_haveAnchor) {
            for (int f = 0; f < 5; ++f)
                for (int k = 0; k < 3; ++k)
                    m_anchor[f][k] = frame.nodes[f].position[k];
            m_haveAnchor = true;
        }
        // Where the coil sits against its nominal mount, in its own frame.
        for (int f = 0; f < 5; ++f) {
            double r[3][3], d[3];
            rotationOf(frame.nodes[f].quaternion, r);
            for (int k = 0; k < 3; ++k)
                d[k] = frame.nodes[f].position[k] - m_reference.node[f].positionMm[k];
            // Multiplying by the transposed rotation takes d from the source's frame to the
            // coil's. The applied offset is added back because the positions already lack it: 2 mm
            // applied and 0.5 mm left over give 2.5 mm in total.
            for (int k = 0; k < 3; ++k)
                m_sum[f][k] += r[0][k] * d[0] + r[1][k] * d[1] + r[2][k] * d[2] + m_applied[f][k];
        }
        ++m_count;
    }

    // The first sample has no predecessor to measure from and only sets the time base.
    if (!m_haveTime) {
        m_haveTime = true;
        m_lastTimeUs = deviceTimeUs;
        m_lastComplete = complete;
        return;
    }
    // Unsigned difference: the glove's clock wraps every ~71 minutes.
    const std::uint32_t delta = deviceTimeUs - m_lastTimeUs;
    m_lastTimeUs = deviceTimeUs;
    m_elapsedUs += delta;
    // Only a gap with complete frames at both ends counts as held still; at 8000 us a gap, 125 of
    // them fill the needed second. m_elapsedUs above takes every gap.
    if (complete && m_lastComplete && delta <= kMaxGapUs)
        m_completeUs += delta;
    m_lastComplete = complete;

    // Tested before the time limit, so a frame that meets both still completes the calibration.
    if (m_completeUs >= kNeededCompleteUs && m_count > 0) {
        double est[5][3];
        double largest = 0;
        for (int f = 0; f < 5; ++f)
            for (int k = 0; k < 3; ++k) {
                est[f][k] = m_sum[f][k] / m_count;
                largest = std::max(largest, std::abs(est[f][k]));
            }
        // The limit applies to each axis by itself. The estimates are still local here, so a
        // rejected run leaves m_offsets as it was.
        if (largest > kMaxOffsetMm) {
            fail("指尖与张开手的位置相差过大，请张开手、手指并拢伸直后重试");
            return;
        }
        static const char* kNames[5] = {"拇指", "食指", "中指", "无名指", "小指"};
        m_message = "模组-指尖标定完成:";
        for (int f = 0; f < 5; ++f) {
            for (int k = 0; k < 3; ++k)
                m_offsets[f][k] = est[f][k];
            m_message += std::string(" ") + kNames[f] + " (" + fixedText(est[f][0], 1) + ", " + fixedText(est[f][1], 1)
                + ", " + fixedText(est[f][2], 1) + ")";
        }
        m_message += " mm";
        m_state = Mod2FtCalibState::Done;
    } else if (m_elapsedUs >= kTimeLimitUs) {
        if (m_sawMoved)
            fail("手在移动，请张开手并保持静止");
        else
            fail("3 秒内完整帧不足 1 秒 (五个指尖和小臂传感器需同时有效)");
    }
}

void Mod2FtCalibrator::offsets(double out[5][3]) const
{
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 3; ++k)
            out[f][k] = m_offsets[f][k];
}

void Mod2FtCalibrator::checkHostTime(Clock::time_point now)
{
    if (m_state == Mod2FtCalibState::Running && now - m_startedAt >= kHostTimeLimit)
        fail("数据流中断，未收到足够的帧");
}

} // namespace orvelle_magsensor::detail
