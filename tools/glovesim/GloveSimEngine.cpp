/*
 * Plays the glove's side of the link: host bytes enter through feed, time through advanceTo, and
 * replies, samples and garbage leave in one ordered queue through read, popChunk or takeAll. The
 * engine reads no clock; it works with the latest time given to advanceTo, so the caller should
 * advance before it feeds. nextDeadlineNs tells the caller when to advance again, and
 * hangupDeadlineNs when to drop the link. Configured faults change replies and samples at the
 * points where they are produced.
 */
#include "GloveSimEngine.h"

#include "Crc32.h"
#include "SampleWire.h"
#include "SimFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orv::glovesim {
namespace {

constexpr std::int64_t kNsPerSec = 1'000'000'000;
// The host went quiet halfway through a line or frame: forget the fragment.
constexpr std::int64_t kStaleInputNs = 500'000'000;
// Samples due longer ago than this are lost, as over a congested radio link.
constexpr std::int64_t kMaxBacklogNs = kNsPerSec;
constexpr std::size_t kTxChunkReplyHead = 16;
constexpr std::size_t kRxReplyHead = 72;
// The name starts at byte 20 of the reply, so it ends by byte 70, inside the 72-byte head.
constexpr std::size_t kRxNameSize = 50;
constexpr std::uint16_t kMaxChunkCount = 4096;

std::int64_t secondsToNs(double sec) { return static_cast<std::int64_t>(std::llround(sec * 1e9)); }

} // namespace

// Time starts at powerOnNs, and a glove that streams from power-on has its first sample due at
// that instant. The rate is held to 1..2000 Hz, so the period lies between 500,000 ns and one
// second and is never zero, which the loop in advanceTo and its division depend on.
GloveSimEngine::GloveSimEngine(const GloveSimConfig& config, std::int64_t powerOnNs)
    : m_config(config),
      m_identity(identityFor(config)),
      m_motion(config.rightHand, simHandFor(config.signal), config.signal.holdOpen),
      m_measurement(config.signal, config.rightHand),
      m_powerOnNs(powerOnNs),
      m_nowNs(powerOnNs),
      m_periodNs(std::max<std::int64_t>(1, std::llround(1e9 / std::clamp(config.rateHz, 1.0, 2000.0)))),
      m_lastInputNs(powerOnNs),
      m_streaming(config.streamAtPowerOn),
      m_streamStartNs(powerOnNs),
      m_nextSampleNs(powerOnNs)
{
    m_motion.setGestures(m_config.gestures);
    if (m_config.calibStamp.empty())
        m_config.calibStamp = "2405201030";
    // identityFor may have replaced an all-zero serial, so the one in use is copied back.
    m_config.serial = m_identity.mainSerial;
    m_tx = wire::txParamsFor(m_identity.mainSerial.data());
    for (int c = 0; c < 6; ++c) {
        if (m_identity.nodeUid[c] != std::array<std::uint32_t, 3>{})
            m_rx[c] = wire::rxParamsFor(m_identity.nodeUid[c].data(), c);
        else
            m_rx[c].channel = static_cast<std::uint8_t>(c);
    }
    rebuildBlobs();
}

// The blobs are cached results of the parameters and faults, so this must run again when either
// changes. A negative txSize asks for the normal size. An empty receive blob stands for a missing
// node or calibration, and replyRx tests for exactly that.
void GloveSimEngine::rebuildBlobs()
{
    const Faults& f = m_config.faults;
    m_txBlob = f.txSize >= 0 ? wire::makeTxBlob(m_tx, static_cast<std::size_t>(f.txSize)) : wire::makeTxBlob(m_tx);
    for (int c = 0; c < 6; ++c) {
        if (m_identity.nodeUid[c] != std::array<std::uint32_t, 3>{} && m_identity.rxCalibrationMark[c])
            m_rxBlob[c] = wire::makeRxBlob(m_rx[c]);
        else
            m_rxBlob[c].clear();
    }
}

void GloveSimEngine::setFaults(const Faults& faults)
{
    m_config.faults = faults;
    rebuildBlobs();
}

// Gives the earliest hang-up time that applies; negative settings switch a rule off. With power-on
// at 0, hangupAfterSec 10, a first stream at 3 s and hangupStreamingSec 2, the answer is 5 s.
// Ending the link is left to the caller.
std::int64_t GloveSimEngine::hangupDeadlineNs() const
{
    if (m_hangupNow)
        return m_nowNs;
    const double sec = m_config.faults.hangupAfterSec;
    std::int64_t deadline = sec < 0 ? kNever : m_powerOnNs + secondsToNs(sec);
    // Relative to the stream, so a slow start (a loaded machine) cannot move
    // the hang-up before the glove ever streamed.
    const double afterStream = m_config.faults.hangupStreamingSec;
    // m_firstStreamNs is set once, by the first start command, so stopping and restarting the
    // stream does not move this deadline.
    if (afterStream >= 0 && m_firstStreamNs >= 0)
        deadline = std::min(deadline, m_firstStreamNs + secondsToNs(afterStream));
    return deadline;
}

bool GloveSimEngine::inStall(std::int64_t sampleNs) const
{
    const Faults& f = m_config.faults;
    if (f.stallAfterSec < 0)
        return false;
    // Counted from the latest stream start, so the stall comes round again after the host stops
    // and restarts. With stallAfterSec 2 and stallForSec 1, samples from 2 s up to but not
    // including 3 s are held back.
    const std::int64_t since = sampleNs - m_streamStartNs;
    const std::int64_t from = secondsToNs(f.stallAfterSec);
    return since >= from && (f.stallForSec < 0 || since < from + secondsToNs(f.stallForSec));
}

bool GloveSimEngine::stalled() const
{
    return m_streaming && inStall(m_nextSampleNs);
}

// While streaming this is the next sample's time, in a limited stall the stall's end, and in an
// endless one kNever. A half-received message can bring it forward, so that advanceTo gets to drop
// it in time.
std::int64_t GloveSimEngine::nextDeadlineNs() const
{
    std::int64_t next = kNever;
    if (m_streaming && !stalled())
        next = m_nextSampleNs;
    else if (stalled() && m_config.faults.stallForSec >= 0)
        next = m_streamStartNs + secondsToNs(m_config.faults.stallAfterSec) + secondsToNs(m_config.faults.stallForSec);
    if (m_parser.hasPartial())
        next = std::min(next, m_lastInputNs + kStaleInputNs);
    return next;
}

void GloveSimEngine::feed(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    // Stamped with the engine's own time, which is why a late advanceTo would make fresh input
    // look old.
    m_lastInputNs = m_nowNs;
    std::vector<HostMessage> messages;
    m_parser.push(bytes, messages);
    for (const HostMessage& msg : messages) {
        if (msg.kind == HostMessage::Kind::Ascii)
            handleAscii(msg.text);
        else
            handleFrame(msg);
    }
}

void GloveSimEngine::advanceTo(std::int64_t steadyNs)
{
    // A time earlier than the last one is ignored, so the engine does not run backwards.
    m_nowNs = std::max(m_nowNs, steadyNs);
    if (m_parser.hasPartial() && m_nowNs - m_lastInputNs >= kStaleInputNs)
        m_parser.dropPartial();
    if (!m_streaming)
        return;
    // Skips just enough whole periods to get back within one second. At 100 Hz and 1505 ms behind,
    // lost is 505 / 10 + 1 = 51, which leaves 995 ms. The sequence moves on by the same number, so
    // the host sees the gap.
    if (m_nowNs - m_nextSampleNs > kMaxBacklogNs) {
        const std::int64_t lost = (m_nowNs - kMaxBacklogNs - m_nextSampleNs) / m_periodNs + 1;
        m_nextSampleNs += lost * m_periodNs;
        m_sequence += static_cast<std::uint32_t>(lost);
        m_samplesSkipped += static_cast<std::uint64_t>(lost);
    }
    while (m_nextSampleNs <= m_nowNs) {
        if (inStall(m_nextSampleNs)) {
            // The due time stays inside the endless stall, so stalled() remains true until the
            // host restarts the stream.
            if (m_config.faults.stallForSec < 0)
                break;
            // A stall that ends: what fell due during it never comes.
            ++m_sequence;
            ++m_samplesSkipped;
        } else {
            emitSample(m_nextSampleNs);
        }
        m_nextSampleNs += m_periodNs;
    }
}

void GloveSimEngine::handleAscii(const std::string& line)
{
    logLine(line);
    if (line == "AT+STREAM_MODE=10001") {
        m_streaming = false;
    } else if (line == "AT+STREAM_MODE=10000") {
        // Noted even when the glove already streams from power-on, so hangupStreamingSec counts
        // from the host's first start command.
        if (m_firstStreamNs < 0)
            m_firstStreamNs = m_nowNs;
        // A repeated start command changes nothing. A real start restarts the frame count and
        // makes a sample due at once, while the sequence number carries on.
        if (!m_streaming) {
            m_streaming = true;
            m_streamFrames = 0;
            m_streamStartNs = m_nowNs;
            m_nextSampleNs = m_nowNs;
        }
    } else if (line == "AT+PR") {
        ++m_timeSyncPulses;
    }
    // "AT+PC_STREAM=YES" and anything else: logged, nothing to do.
}

void GloveSimEngine::handleFrame(const HostMessage& msg)
{
    const Faults& f = m_config.faults;
    std::string text = "FRAME " + std::to_string(msg.command);
    if (msg.kind == HostMessage::Kind::BadCrcFrame) {
        logLine(text + " BAD-CRC");
        return;
    }
    // The size is checked first because the two reads need the payload's leading bytes.
    if (msg.command == kCmdTxChunk && msg.payload.size() >= 8)
        text += " offset=" + std::to_string(readU32(msg.payload, 0)) + " count=" + std::to_string(readU16(msg.payload, 4));
    // Logged before the faults are applied, so a command that gets no answer still shows in the
    // log.
    logLine(text);

    // Comes before the silent check, so a command named in both settings hangs up.
    // hangupDeadlineNs then returns the current time.
    if (msg.command == f.hangupOnCommand) {
        m_hangupNow = true;
        return;
    }
    if (msg.command == f.silentCommand)
        return;
    if (msg.command == kCmdVersion) {
        if (!f.noReplyVersion)
            replyVersion();
    } else if (msg.command == kCmdTxHeader) {
        if (!f.noReplyTx)
            replyTxHeader();
    } else if (msg.command == kCmdTxChunk) {
        // The six receive commands are consecutive, so the distance from kCmdRxBase is the
        // channel, 0 to 5.
        if (!f.noReplyTx)
            replyTxChunk(msg.payload);
    } else if (msg.command >= kCmdRxBase && msg.command < kCmdRxBase + 6) {
        if (!f.noReplyRx)
            replyRx(msg.command - kCmdRxBase);
    }
}

void GloveSimEngine::replyVersion()
{
    const std::vector<std::uint8_t> payload = makeVersionPayload(m_identity);
    sendReply(kCmdVersionReply, payload);
}

void GloveSimEngine::replyTxHeader()
{
    const Faults& f = m_config.faults;
    // Without the maximum the reply is 12 bytes long and ends after the CRC; the field is left
    // out, not sent as zero.
    std::vector<std::uint8_t> p(f.txMaxAbsent ? 12 : 16, 0);
    p[0] = static_cast<std::uint8_t>(f.txStatus);
    writeU32(p, 4, static_cast<std::uint32_t>(m_txBlob.size()));
    writeU32(p, 8, wire::frameCrc32(m_txBlob));
    if (!f.txMaxAbsent)
        writeU32(p, 12, static_cast<std::uint32_t>(f.txMax));
    sendReply(kCmdTxHeader, p);
}

void GloveSimEngine::replyTxChunk(std::span<const std::uint8_t> request)
{
    // A request under 8 bytes counts as offset 0 and count 0 and gets a reply with the head alone.
    const std::uint32_t offset = request.size() >= 8 ? readU32(request, 0) : 0;
    const std::uint16_t asked = request.size() >= 8 ? readU16(request, 4) : 0;
    const std::size_t total = m_txBlob.size();
    // Limiting start to total keeps total - start from wrapping. For a 5000-byte blob, offset 4096
    // with 4096 asked returns 904 bytes, and an offset past the end returns none.
    const std::size_t start = std::min<std::size_t>(offset, total);
    const std::size_t count = std::min<std::size_t>({asked, kMaxChunkCount, total - start});

    std::vector<std::uint8_t> p(kTxChunkReplyHead + count, 0);
    // The glove echoes the request and the total in the head; the host ignores them.
    writeU32(p, 0, offset);
    writeU16(p, 4, static_cast<std::uint16_t>(count));
    writeU32(p, 8, static_cast<std::uint32_t>(total));
    std::copy_n(m_txBlob.begin() + static_cast<std::ptrdiff_t>(start), count, p.begin() + kTxChunkReplyHead);
    sendReply(kCmdTxChunk, p);
}

void GloveSimEngine::replyRx(int channel)
{
    const std::vector<std::uint8_t>& blob = m_rxBlob[channel];
    std::vector<std::uint8_t> p(kRxReplyHead + blob.size(), 0);
    // No node or no calibration on the channel: status 1, nothing follows.
    writeU16(p, 0, blob.empty() ? 1 : 0);
    // The fault changes the announced length alone; the CRC and the bytes that follow still
    // describe the real blob.
    const std::int64_t announced = m_config.faults.rxLength >= 0 ? m_config.faults.rxLength
                                                                  : static_cast<std::int64_t>(blob.size());
    writeU32(p, 8, static_cast<std::uint32_t>(announced));
    writeU32(p, 12, blob.empty() ? 0 : wire::frameCrc32(blob));
    if (!blob.empty()) {
        // With the default stamp the name has 3 + 24 + 1 + 10 + 6 = 44 characters. A longer stamp
        // is cut at the field's 50 bytes, and unused bytes stay zero.
        const std::string name = "RX_" + serialHex(m_identity.nodeUid[channel]) + "_" + m_config.calibStamp + ".param";
        std::copy_n(name.begin(), std::min(name.size(), kRxNameSize), p.begin() + 20);
    }
    std::copy(blob.begin(), blob.end(), p.begin() + kRxReplyHead);
    sendReply(static_cast<std::uint16_t>(kCmdRxBase + channel), p);
}

void GloveSimEngine::sendReply(std::uint16_t command, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> frame = buildFrame(command, payload);
    if (m_config.faults.badCrc)
        frame.back() ^= 0x5A;
    // Queued ahead of the reply, so the host has to find the frame behind stray bytes.
    if (m_config.faults.garbage)
        pushGarbage();
    push(std::move(frame), false);
}

std::uint8_t GloveSimEngine::batteryAt(std::int64_t ns) const
{
    // From 95 % down one point every 30 s, never below 5 %.
    const std::int64_t drop = (ns - m_powerOnNs) / (30 * kNsPerSec);
    // After 5 minutes drop is 10 and the result 85; the floor of 5 is reached after 45 minutes.
    return static_cast<std::uint8_t>(std::max<std::int64_t>(5, 95 - drop));
}

// The order matters: the motion fills packet and truth, the measurement then works on that packet,
// and absent nodes are blanked afterwards so that neither step can leave data in them. Encoding
// comes last, once the sequence and time are in.
void GloveSimEngine::emitSample(std::int64_t sampleNs)
{
    const double t = static_cast<double>(sampleNs - m_powerOnNs) / 1e9;
    wire::SamplePacket packet;
    SampleTruth truth;
    m_motion.packetAt(t, m_tx, m_rx, batteryAt(sampleNs), &truth, &packet);
    m_measurement.measure(truth, t, m_tx, m_rx, &packet);
    for (int n = 0; n < 6; ++n) {
        if (m_identity.nodeUid[n] == std::array<std::uint32_t, 3>{})
            packet.node[n] = wire::NodeSample{};
    }
    packet.sequence = m_sequence;
    // Microseconds in 32 bits wrap after about 71.6 minutes; truth.timeNs keeps the full time.
    packet.deviceTimeUs = static_cast<std::uint32_t>((sampleNs - m_powerOnNs) / 1000);
    truth.sequence = m_sequence;
    truth.timeNs = sampleNs;
    ++m_sequence;
    ++m_samplesSent;

    std::vector<std::uint8_t> bytes = wire::encodeSample(packet);
    // Applied to the encoded bytes, so truth still holds the undamaged sample.
    if (m_config.faults.flipChance > 0)
        flipBytes(bytes);
    push(std::move(bytes), true);
    if (m_config.faults.garbage && m_samplesSent % 3 == 0)
        pushGarbage();

    ++m_streamFrames;
    // Frames are numbered from 1 within each stream, unlike the sequence, which also counts
    // skipped samples.
    if (m_truthFn)
        m_truthFn(m_streamFrames, truth);
    m_truth.push_back(truth);
    if (m_truth.size() > kTruthHistory)
        m_truth.pop_front();
}

void GloveSimEngine::flipBytes(std::vector<std::uint8_t>& packet)
{
    // The header stays whole, so every damaged sample is one bad CRC to the
    // host and the counts of both sides can be compared exactly.
    constexpr std::size_t kHeader = 4;
    bool damaged = false;
    for (std::size_t i = kHeader; i < packet.size(); ++i) {
        // Adding twice the seed keeps the increment odd, which this kind of generator needs for
        // its full period. The state carries over between packets, so a seed gives one repeatable
        // series of errors.
        m_flipState = m_flipState * 6364136223846793005ull + 1442695040888963407ull + m_config.signal.seed * 2;
        // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1.
        const double u = static_cast<double>(m_flipState >> 11) * (1.0 / 9007199254740992.0);
        if (u < m_config.faults.flipChance) {
            // Flips one bit of the byte, chosen by three other bits of the state. However many
            // bytes are hit, the packet counts once as damaged.
            packet[i] ^= static_cast<std::uint8_t>(1u << ((m_flipState >> 8) & 7u));
            damaged = true;
        }
    }
    if (damaged)
        ++m_samplesDamaged;
}

void GloveSimEngine::pushGarbage()
{
    // Stray sync bytes included, but never a whole sync pair: garbage must not
    // look like the start of a frame or a sample.
    static constexpr std::uint8_t kSeeds[] = {0xAA, 0xA5, 0x00, 0xFF, 0x13, 0x7E, 0x55, 0x5A, 0x0D, 0x0A};
    m_garbageSeed = m_garbageSeed * 1103515245u + 12345u;
    // Gives 3 to 9 bytes. The upper half of the state is used because the low bits of such a
    // generator repeat quickly.
    const std::size_t n = 3 + (m_garbageSeed >> 16) % 7;
    std::vector<std::uint8_t> g(n);
    for (std::size_t i = 0; i < n; ++i) {
        m_garbageSeed = m_garbageSeed * 1103515245u + 12345u;
        const std::uint32_t r = m_garbageSeed >> 16;
        std::uint8_t b = (r & 1) ? kSeeds[(r >> 1) % std::size(kSeeds)] : static_cast<std::uint8_t>(r >> 3);
        // Breaks a pair by replacing its second byte, so a lone 0xAA or 0xA5 can still appear.
        if (i > 0 && ((g[i - 1] == 0xAA && b == 0x55) || (g[i - 1] == 0xA5 && b == 0x5A)))
            b = 0x33;
        g[i] = b;
    }
    push(std::move(g), false);
}

void GloveSimEngine::push(std::vector<std::uint8_t> bytes, bool sample)
{
    // m_pendingBytes must equal the unread bytes in the queue, because takeAll sizes its buffer
    // from it; each way of taking bytes out subtracts what it took.
    m_pendingBytes += bytes.size();
    m_out.push_back(OutputChunk{std::move(bytes), sample});
}

std::optional<GloveSimEngine::OutputChunk> GloveSimEngine::popChunk()
{
    if (m_out.empty())
        return std::nullopt;
    OutputChunk chunk = std::move(m_out.front());
    m_out.pop_front();
    // If read has already taken part of this chunk, only the rest is returned. Of 20 bytes with 8
    // read, 12 remain, and since read has subtracted its 8, only those 12 come off the total
    // below.
    if (m_frontOffset > 0) {
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(m_frontOffset));
        m_frontOffset = 0;
    }
    m_pendingBytes -= chunk.bytes.size();
    return chunk;
}

// Fills dst across chunk borders and returns the number of bytes copied, 0 when nothing waits.
// m_frontOffset remembers how far into the first chunk the last call got.
std::size_t GloveSimEngine::read(std::uint8_t* dst, std::size_t max)
{
    std::size_t done = 0;
    while (done < max && !m_out.empty()) {
        const std::vector<std::uint8_t>& front = m_out.front().bytes;
        const std::size_t n = std::min(max - done, front.size() - m_frontOffset);
        std::copy_n(front.begin() + static_cast<std::ptrdiff_t>(m_frontOffset), n, dst + done);
        done += n;
        m_frontOffset += n;
        if (m_frontOffset == front.size()) {
            m_out.pop_front();
            m_frontOffset = 0;
        }
    }
    m_pendingBytes -= done;
    return done;
}

std::vector<std::uint8_t> GloveSimEngine::takeAll()
{
    std::vector<std::uint8_t> all(m_pendingBytes);
    read(all.data(), all.size());
    return all;
}

std::optional<SampleTruth> GloveSimEngine::truthFor(std::uint32_t sequence) const
{
    // Searches from the newest back. A skipped sample, or one already pushed out of the limited
    // history, gives nullopt.
    for (auto it = m_truth.rbegin(); it != m_truth.rend(); ++it) {
        if (it->sequence == sequence)
            return *it;
    }
    return std::nullopt;
}

std::optional<SampleTruth> GloveSimEngine::lastTruth() const
{
    if (m_truth.empty())
        return std::nullopt;
    return m_truth.back();
}

void GloveSimEngine::logLine(const std::string& text)
{
    if (!m_log)
        return;
    // Fixed-point by hand: no locale can turn the dot into a comma.
    const std::int64_t ns = std::max<std::int64_t>(0, m_nowNs - m_powerOnNs);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(ns / kNsPerSec),
                  static_cast<long long>((ns % kNsPerSec) / 1000));
    m_log(stamp + text);
}

} // namespace orv::glovesim
