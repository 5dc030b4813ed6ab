/*
 * Keeps a fixed-size run of sensor frames for one calibration phase. start() sizes the storage and
 * raises a recording flag, append() copies each complete frame into the next slot, and take()
 * hands the filled part over and empties the buffer. The atomic flag and count carry the state
 * between calls, so a new run needs start() again after stop(), take() or a full buffer.
 */
#include "CalibCaptureBuffer.h"

#include "orvelle_magsensor.h"

namespace orv {

namespace {

constexpr int kFingerNodes = 5; // the forearm node and the source IMU are not captured

// A frame counts only when all five nodes, their IMUs and the source attitude are valid, which is
// why append() can set its valid flags to 1 without testing again.
bool isComplete(const orvelle_magsensor::Frame& frame)
{
    for (int i = 0; i < kFingerNodes; ++i) {
        if (!frame.nodes[i].valid || !frame.imu[i].valid)
            return false;
    }
    return frame.sourceAttitudeValid != 0;
}

} // namespace

void CalibCaptureBuffer::start(std::uint64_t capacity, std::int32_t phaseId)
{
    // Recording goes off before the storage is reassigned and back on last, so an append() that
    // sees the flag set also sees the new slots, the zero count and the phase id.
    m_recording.store(false, std::memory_order_release);
    m_items.assign(static_cast<std::size_t>(capacity), CalibCaptureItem{});
    m_count.store(0, std::memory_order_release);
    m_full.store(false, std::memory_order_release);
    m_phaseId = phaseId;
    m_recording.store(true, std::memory_order_release);
}

void CalibCaptureBuffer::stop()
{
    m_recording.store(false, std::memory_order_release);
}

std::vector<CalibCaptureItem> CalibCaptureBuffer::take()
{
    m_recording.store(false, std::memory_order_release);
    std::uint64_t k = m_count.exchange(0, std::memory_order_acq_rel);
    if (k > m_items.size())
        k = m_items.size();
    std::vector<CalibCaptureItem> out;
    if (k != 0)
        out.assign(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(k));
    // With no slots left, the next capture depends on start() to size the storage again.
    m_items.clear(); // storage stays allocated
    return out;
}

// Returns false only on the call that finds the buffer full. Frames that arrive while not
// recording, or are incomplete, are dropped with true and use no slot.
bool CalibCaptureBuffer::append(const orvelle_magsensor::Frame& frame, std::int64_t monotonicNs)
{
    if (!m_recording.load(std::memory_order_acquire))
        return true;
    if (!isComplete(frame))
        return true;
    const std::uint64_t slot = m_count.load(std::memory_order_acquire);
    if (slot >= m_items.size()) {
        m_full.store(true, std::memory_order_release);
        m_recording.store(false, std::memory_order_release);
        return false;
    }

    CalibCaptureItem& it = m_items[static_cast<std::size_t>(slot)];
    it.seq = frame.sequence;
    it.monotonic_ns = monotonicNs;
    it.phase_id = m_phaseId;
    for (int i = 0; i < kFingerNodes; ++i) {
        const auto& node = frame.nodes[i];
        const auto& imu = frame.imu[i];
        for (int k = 0; k < 3; ++k)
            it.coil_pos_mm[i][k] = node.position[k];
        for (int k = 0; k < 4; ++k)
            it.coil_quat_xyzw[i][k] = node.quaternion[k];
        it.coil_valid[i] = 1;
        for (int k = 0; k < 7; ++k)
            it.imu_raw[i][k] = imu.raw[k];
        for (int k = 0; k < 3; ++k) {
            it.imu_acc_g[i][k] = imu.accG[k];
            it.imu_gyro_dps[i][k] = imu.gyroDps[k];
        }
        it.imu_valid[i] = 1;
    }
    for (int k = 0; k < 4; ++k)
        it.tx_ahrs_quat_xyzw[k] = frame.sourceQuaternion[k];
    it.tx_ahrs_valid = 1;
    // The count moves on only after the slot is completely written, so a reader of the count never
    // includes a half-filled item.
    m_count.store(slot + 1, std::memory_order_release);
    return true;
}

} // namespace orv
