#include "Mod2FtCalibrator.h"

namespace orvelle_magsensor::detail {

Mod2FtCalibrator::Mod2FtCalibrator()
{
    reset();
}

void Mod2FtCalibrator::reset()
{
    m_state = Mod2FtCalibState::Idle;
    m_message = "模组-指尖标定未开始";
    m_haveTime = false;
}

void Mod2FtCalibrator::start(Clock::time_point now)
{
    m_startedAt = now;
    m_state = Mod2FtCalibState::Running;
    m_message = "模组-指尖标定进行中，请保持手部稳定";
    m_haveTime = false;
    m_lastComplete = false;
    m_elapsedUs = 0;
    m_completeUs = 0;
}

void Mod2FtCalibrator::feed(const Frame& frame, std::uint32_t deviceTimeUs)
{
    if (m_state != Mod2FtCalibState::Running)
        return;
    bool complete = true;
    for (int i = 0; i < kNodeCount; ++i)
        complete = complete && frame.nodes[i].valid != 0;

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
    if (complete && m_lastComplete && delta <= kMaxGapUs)
        m_completeUs += delta;
    m_lastComplete = complete;

    if (m_completeUs >= kNeededCompleteUs) {
        m_state = Mod2FtCalibState::Done;
        m_message = "模组-指尖标定完成";
    } else if (m_elapsedUs >= kTimeLimitUs) {
        m_state = Mod2FtCalibState::Idle;
        m_message = "模组-指尖标定失败: 3 秒内完整帧不足 1 秒 (五个指尖和小臂传感器需同时有效)";
    }
}

void Mod2FtCalibrator::checkHostTime(Clock::time_point now)
{
    if (m_state == Mod2FtCalibState::Running && now - m_startedAt >= kHostTimeLimit) {
        m_state = Mod2FtCalibState::Idle;
        m_message = "模组-指尖标定失败: 数据流中断，未收到足够的帧";
    }
}

} // namespace orvelle_magsensor::detail
