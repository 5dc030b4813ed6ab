// Capture buffer of one calibration take: pre-sized slots that a hand worker
// fills with the complete sensor-runtime frames of its glove while the take
// records. Owned by the guided calibration (GUI thread: start, stop, take);
// append runs on the hand worker thread. The two sides never overlap: the owner
// starts the buffer before handing it to the worker and takes it back (both by
// blocking calls into the worker's thread) before stopping or taking it.
#pragma once

#include "CalibCaptureItem.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace orvelle_magsensor {
struct Frame;
}

namespace orv {

class CalibCaptureBuffer {
public:
    CalibCaptureBuffer() = default;
    CalibCaptureBuffer(const CalibCaptureBuffer&) = delete;
    CalibCaptureBuffer& operator=(const CalibCaptureBuffer&) = delete;

    // Allocates capacity zero items (appending never allocates), clears the
    // count and the full flag, keeps the phase id, then starts recording.
    void start(std::uint64_t capacity, std::int32_t phaseId);
    void stop();
    // The filled items, moved out; the buffer is left empty and not recording.
    // The full flag stays readable after taking.
    std::vector<CalibCaptureItem> take();

    // Hand worker thread, once per runtime frame. Stores a copy when recording
    // and the five fingertip poses, their IMU samples and the source attitude
    // are all valid. False only when a complete frame found no free slot (the
    // buffer is then full and stops recording).
    bool append(const orvelle_magsensor::Frame& frame, std::int64_t monotonicNs);

    bool isRecording() const { return m_recording.load(std::memory_order_acquire); }
    bool isFull() const { return m_full.load(std::memory_order_acquire); }
    std::uint64_t count() const { return m_count.load(std::memory_order_acquire); }
    std::uint64_t capacity() const { return m_items.size(); }
    std::int32_t phaseId() const { return m_phaseId; }

private:
    std::vector<CalibCaptureItem> m_items;
    std::atomic<std::uint64_t> m_count{0};
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_full{false};
    std::int32_t m_phaseId = 0;
};

} // namespace orv
