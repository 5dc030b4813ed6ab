/*
 * Turns the glove's byte stream into pose frames. processBytes() decodes packets, has the builder
 * make one frame from each, and feeds that frame to the calibrator, whose finished offsets go back
 * into the builder. initialize() must succeed before bytes are processed or a calibration is
 * started, but the switches may be set at any time. All state sits in Impl, shared by every
 * method.
 */
#include "orvelle_magsensor.h"

#include "BuildStamp.h"
#include "FrameBuilder.h"
#include "Mod2FtCalibrator.h"
#include "ParamFiles.h"
#include "SampleWire.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

namespace orvelle_magsensor {

// The switches are kept here as well as in the builder, so the getters can answer and initialize()
// can hand them over again.
struct Runtime::Impl {
    bool initialized = false;
    double rateHz = 0.0;
    Handedness hand = Handedness::Left;
    bool zupt = false;
    bool pureMag = false;
    MagInterfOptions options;
    detail::LoadedParams params;
    detail::FrameBuilder builder;
    detail::Mod2FtCalibrator calibrator;
    orv::wire::SampleStreamDecoder decoder;
    std::vector<orv::wire::SamplePacket> packets;
    std::uint32_t frameCounter = 0;
};

Runtime::Runtime() : m_impl(std::make_unique<Impl>()) {}

Runtime::~Runtime() = default;

// Checks the folder and reports on it, but stores nothing; initialize() does not depend on the
// result.
bool Runtime::setMlpModelDirectory(const std::string& folder, std::vector<std::string>* info,
                                   std::vector<std::string>* errors)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(fs::path(folder), ec)) {
        if (errors)
            errors->push_back("mlp 模型目录不存在: " + folder);
        return false;
    }
    if (info) {
        // The pose fit here is analytic; the folder is checked so a broken
        // installation shows up, and its content is only counted.
        std::size_t files = 0;
        // If the folder cannot be opened the iterator starts at its end, and the count is 0.
        for (const auto& entry : fs::directory_iterator(fs::path(folder), ec)) {
            std::error_code fileEc;
            if (entry.is_regular_file(fileEc))
                ++files;
        }
        info->push_back("mlp 模型目录可用: " + folder + " (" + std::to_string(files) + " 个文件)");
    }
    return true;
}

bool Runtime::initialize(const std::vector<std::string>& paths, double rateHz, Handedness hand,
                         std::vector<std::string>* info, std::vector<std::string>* errors)
{
    Impl& d = *m_impl;
    // Cleared first, so any failure below leaves the runtime off, even if it was running before.
    d.initialized = false;
    d.decoder.reset();
    d.calibrator.reset();
    d.frameCounter = 0;
    // isfinite is needed for NaN, which would pass the <= 0 test.
    if (!std::isfinite(rateHz) || rateHz <= 0.0) {
        if (errors)
            errors->push_back("采样率无效");
        return false;
    }
    // Loads straight into d.params, so a failed call has already replaced the former parameters;
    // initialized being false keeps them from being used.
    if (!detail::loadParamFiles(paths, &d.params, info, errors))
        return false;
    d.rateHz = rateHz;
    d.hand = hand;
    d.builder.setParams(d.params, hand);
    d.builder.setOptions(d.options);
    d.builder.setStrictChecks(d.zupt);
    d.builder.setPureMag(d.pureMag);
    d.initialized = true;
    return true;
}

bool Runtime::isInitialized() const { return m_impl->initialized; }

// The program's anti-magnetic switch: the stricter field checks.
void Runtime::setEnableZupt(bool enable)
{
    m_impl->zupt = enable;
    m_impl->builder.setStrictChecks(enable);
}

void Runtime::setEnablePureMag(bool enable)
{
    m_impl->pureMag = enable;
    m_impl->builder.setPureMag(enable);
}

void Runtime::setMagInterfOptions(const MagInterfOptions& options)
{
    m_impl->options = options;
    m_impl->builder.setOptions(options);
}

bool Runtime::enableZupt() const { return m_impl->zupt; }
bool Runtime::enablePureMag() const { return m_impl->pureMag; }
MagInterfOptions Runtime::magInterfOptions() const { return m_impl->options; }
double Runtime::rateHz() const { return m_impl->rateHz; }
Handedness Runtime::handedness() const { return m_impl->hand; }

// The range test comes before the array index, so any int may be passed.
bool Runtime::channelHasParameters(int channel) const
{
    return m_impl->initialized && channel >= 0 && channel < kNodeCount && m_impl->params.hasRx[channel];
}

// Returns the number of frames, -1 before a successful initialize() or -2 for null data with a
// size. frames is emptied in every case.
int Runtime::processBytes(const std::uint8_t* data, std::size_t size, std::vector<Frame>& frames)
{
    frames.clear();
    Impl& d = *m_impl;
    if (!d.initialized)
        return -1;
    // Null with size 0 is allowed and still gives the host time check below a chance to run.
    if (!data && size > 0)
        return -2;
    d.packets.clear();
    d.decoder.push(std::span<const std::uint8_t>(data, size), d.packets);
    // Runs before the new packets are fed, so a calibration past its host limit fails even if this
    // call brings frames.
    d.calibrator.checkHostTime();
    for (const orv::wire::SamplePacket& packet : d.packets) {
        ++d.frameCounter;
        // The counter is handed on as a signed 32-bit value: after 2147483647 comes 1, so a frame
        // never gets 0 or a negative number.
        if (d.frameCounter > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            d.frameCounter = 1;
        // The reference is used only within this pass, as the next emplace_back may move the
        // frames.
        Frame& frame = frames.emplace_back();
        d.builder.build(packet, static_cast<std::int32_t>(d.frameCounter), frame);
        // Done persists after the calibration, so comparing the state before and after feed()
        // applies the offsets once, at the change.
        const bool wasRunning = d.calibrator.state() == Mod2FtCalibState::Running;
        d.calibrator.feed(frame, packet.deviceTimeUs);
        if (wasRunning && d.calibrator.state() == Mod2FtCalibState::Done) {
            // From the next frame on the coils are reported on their mounts.
            double offsets[5][3];
            d.calibrator.offsets(offsets);
            d.builder.setCoilOffsets(offsets);
        }
    }
    // Clamped before the cast, so a huge count cannot turn negative.
    return static_cast<int>(std::min<std::size_t>(frames.size(), std::numeric_limits<int>::max()));
}

std::uint64_t Runtime::packetCount() const { return m_impl->decoder.packets(); }
std::uint64_t Runtime::crcErrorCount() const { return m_impl->decoder.crcErrors(); }
std::uint64_t Runtime::skippedByteCount() const { return m_impl->decoder.skippedBytes(); }
std::uint64_t Runtime::resyncCount() const { return m_impl->decoder.resyncs(); }

bool Runtime::startMod2FtCalib()
{
    if (!m_impl->initialized)
        return false;
    // The offsets in force go along because feed() adds them back; without them a second
    // calibration would yield only the remaining error. This has to precede start().
    m_impl->calibrator.setReference(m_impl->builder.nominal(), m_impl->builder.coilOffsets());
    m_impl->calibrator.start();
    return true;
}

void Runtime::setCoilOffsets(const double offsetsMm[5][3])
{
    if (!m_impl->initialized)
        return;
    // All 15 values are tested before any is used: one NaN or infinity leaves the old offsets in
    // place, without a message.
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(offsetsMm[f][k]))
                return;
    m_impl->builder.setCoilOffsets(offsetsMm);
}

void Runtime::coilOffsets(double outMm[5][3]) const
{
    const auto& in = m_impl->builder.coilOffsets();
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 3; ++k)
            outMm[f][k] = in[f][k];
}

// Polling also applies the host time limit, so a running calibration ends even if processBytes()
// is no longer called.
Mod2FtCalibState Runtime::mod2FtCalibState() const
{
    m_impl->calibrator.checkHostTime();
    return m_impl->calibrator.state();
}

// The pointer looks into the calibrator's own string and holds only until the message next
// changes; copy the text to keep it.
const char* Runtime::mod2FtCalibStatusMessage() const
{
    m_impl->calibrator.checkHostTime();
    return m_impl->calibrator.message();
}

namespace {

// sizeof counts the terminating zero, hence the - 1.
constexpr std::size_t kVersionPrefixLen = sizeof("0.2.0 (sample stream v2, dipole fit) ") - 1;

// "0.2.0 (sample stream v2, dipole fit) 2026-12-26 22:30:05": the time this file was compiled.
constexpr std::array<char, kVersionPrefixLen + 20> versionText()
{
    // Must stay the same text as the literal measured for kVersionPrefixLen; a longer one would be
    // cut off in the copy.
    constexpr char kPrefix[] = "0.2.0 (sample stream v2, dipole fit) ";
    const orv::buildstamp::Stamp built = orv::buildstamp::isoStamp(__DATE__, __TIME__);
    // Zero-filled; the 20 extra places fit a date and time of 19 characters, such as the one
    // above, and the terminating zero.
    std::array<char, kVersionPrefixLen + 20> t{};
    for (std::size_t i = 0; i < kVersionPrefixLen; ++i)
        t[i] = kPrefix[i];
    for (std::size_t i = 0; i < built.size(); ++i)
        t[kVersionPrefixLen + i] = built[i];
    return t;
}

} // namespace

const char* runtimeVersion()
{
    // Static storage keeps the returned pointer valid for the whole run of the program.
    static constexpr auto kVersion = versionText();
    return kVersion.data();
}

} // namespace orvelle_magsensor
