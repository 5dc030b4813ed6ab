// The glove's side of the serial link, without any I/O: host bytes go in through
// feed(), glove bytes collect in an output queue, advanceTo() moves the glove's
// clock and emits the samples that fell due while streaming. Answers the AT
// stream commands, the version query and the parameter downloads, logs every
// command, and keeps the ground truth of recent samples for tests.
// Pure C++; one thread at a time (the pty loop or the QIODevice adapter's thread).
#pragma once

#include "GloveIdentity.h"
#include "HandMotion.h"
#include "HostByteParser.h"
#include "MeasurementModel.h"
#include "ParamBlob.h"
#include "SimConfig.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::glovesim {

class GloveSimEngine {
public:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    static constexpr std::size_t kTruthHistory = 1024;

    struct OutputChunk {
        std::vector<std::uint8_t> bytes;
        bool sample = false;   // a whole sample packet: may be dropped whole, never cut
    };

    // The line is "<seconds since power-on, 6 decimals> <command>", no newline.
    using LogFn = std::function<void(const std::string& line)>;
    // Every sample sent: its number since the last stream-on (first = 1, the
    // host runtime's frame number) and its ground truth.
    using TruthFn = std::function<void(std::uint32_t streamFrame, const SampleTruth& truth)>;

    GloveSimEngine(const GloveSimConfig& config, std::int64_t powerOnNs);

    void setLogCallback(LogFn fn) { m_log = std::move(fn); }
    void setTruthCallback(TruthFn fn) { m_truthFn = std::move(fn); }
    void setFaults(const Faults& faults);
    const Faults& faults() const { return m_config.faults; }
    const GloveSimConfig& config() const { return m_config; }

    // Host -> glove bytes, taken at the current engine time.
    void feed(std::span<const std::uint8_t> bytes);
    // Moves the clock forward (never back) and emits the samples now due.
    void advanceTo(std::int64_t steadyNs);

    std::int64_t nowNs() const { return m_nowNs; }
    // When advanceTo() next has something to do (a sample, a stale partial command); kNever if nothing.
    std::int64_t nextDeadlineNs() const;
    // When the hang-up fault takes the link away; kNever without it.
    std::int64_t hangupDeadlineNs() const;
    bool hangupDue() const { return m_hangupNow || m_nowNs >= hangupDeadlineNs(); }
    bool streaming() const { return m_streaming; }
    bool stalled() const;

    // Output, either as whole chunks (the pty writer) or as bytes (the QIODevice).
    bool hasOutput() const { return !m_out.empty(); }
    std::size_t pendingBytes() const { return m_pendingBytes; }
    std::optional<OutputChunk> popChunk();
    std::size_t read(std::uint8_t* dst, std::size_t max);
    std::vector<std::uint8_t> takeAll();

    const GloveIdentity& identity() const { return m_identity; }
    const wire::TxParams& txParams() const { return m_tx; }
    const wire::RxParams& rxParams(int channel) const { return m_rx[channel]; }
    const std::vector<std::uint8_t>& txBlob() const { return m_txBlob; }
    const std::vector<std::uint8_t>& rxBlob(int channel) const { return m_rxBlob[channel]; }
    const HandMotion& motion() const { return m_motion; }
    const MeasurementModel& measurement() const { return m_measurement; }

    std::uint32_t samplesSent() const { return m_samplesSent; }
    std::uint64_t samplesSkipped() const { return m_samplesSkipped; }
    // Samples sent with flipped bytes (the flip fault); each fails its CRC.
    std::uint32_t samplesDamaged() const { return m_samplesDamaged; }
    std::uint32_t timeSyncPulses() const { return m_timeSyncPulses; }
    std::uint32_t nextSequence() const { return m_sequence; }

    // Ground truth of a recent sample (the last kTruthHistory sent).
    std::optional<SampleTruth> truthFor(std::uint32_t sequence) const;
    std::optional<SampleTruth> lastTruth() const;

private:
    void handleAscii(const std::string& line);
    void handleFrame(const HostMessage& msg);
    void replyVersion();
    void replyTxHeader();
    void replyTxChunk(std::span<const std::uint8_t> request);
    void replyRx(int channel);
    void sendReply(std::uint16_t command, std::span<const std::uint8_t> payload);
    void emitSample(std::int64_t sampleNs);
    void pushGarbage();
    bool inStall(std::int64_t sampleNs) const;
    void flipBytes(std::vector<std::uint8_t>& packet);
    void push(std::vector<std::uint8_t> bytes, bool sample);
    void logLine(const std::string& text);
    void rebuildBlobs();
    std::uint8_t batteryAt(std::int64_t ns) const;

    GloveSimConfig m_config;
    GloveIdentity m_identity;
    HandMotion m_motion;
    MeasurementModel m_measurement;
    wire::TxParams m_tx;
    wire::RxParams m_rx[6];
    std::vector<std::uint8_t> m_txBlob;
    std::vector<std::uint8_t> m_rxBlob[6];
    HostByteParser m_parser;
    LogFn m_log;
    TruthFn m_truthFn;
    std::uint32_t m_streamFrames = 0;

    std::int64_t m_powerOnNs;
    bool m_hangupNow = false;      // the hang-up request arrived
    std::int64_t m_nowNs;
    std::int64_t m_periodNs;
    std::int64_t m_lastInputNs;
    bool m_streaming;
    std::int64_t m_streamStartNs;
    std::int64_t m_firstStreamNs = -1;   // the host's first stream-on command, -1 before
    std::int64_t m_nextSampleNs;

    std::uint32_t m_sequence = 0;
    std::uint32_t m_samplesSent = 0;
    std::uint64_t m_samplesSkipped = 0;
    std::uint32_t m_timeSyncPulses = 0;
    std::uint32_t m_garbageSeed = 0x1234567u;
    std::uint32_t m_samplesDamaged = 0;
    std::uint64_t m_flipState = 0;

    std::deque<OutputChunk> m_out;
    std::size_t m_frontOffset = 0;   // bytes of m_out.front() already read through read()
    std::size_t m_pendingBytes = 0;
    std::deque<SampleTruth> m_truth;
};

} // namespace orv::glovesim
