// Runtime frames of an in-process simulated glove: its parameter blobs written
// to a temporary folder, the sensor runtime initialised from them, and the
// engine's stream decoded a few milliseconds at a time (the engine stays
// reachable for ground truth). Used by the device tests on their own thread.
#pragma once

#include "GloveSimEngine.h"

#include <orvelle_magsensor.h>

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orv::testsupport {

struct SimGloveStream {
    explicit SimGloveStream(bool right, const glovesim::SignalOptions& signal = {})
        : engine(makeConfig(right, signal), 0)
    {
        std::vector<std::string> paths{write("TX.param", engine.txBlob())};
        for (int c = 0; c < 6; ++c)
            paths.push_back(write("RX" + std::to_string(c) + ".param", engine.rxBlob(c)));
        std::vector<std::string> info, errors;
        ok = runtime.initialize(paths, 120.0,
                                right ? orvelle_magsensor::Handedness::Right : orvelle_magsensor::Handedness::Left,
                                &info, &errors);
    }
    static glovesim::GloveSimConfig makeConfig(bool right, const glovesim::SignalOptions& signal)
    {
        glovesim::GloveSimConfig c;
        c.rightHand = right;
        c.signal = signal;
        return c;
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The frames of the next `ms` milliseconds of stream.
    std::vector<orvelle_magsensor::Frame> next(int ms)
    {
        nowNs += std::int64_t(ms) * 1'000'000;
        engine.advanceTo(nowNs);
        const std::vector<std::uint8_t> bytes = engine.takeAll();
        std::vector<orvelle_magsensor::Frame> frames;
        runtime.processBytes(bytes.data(), bytes.size(), frames);
        return frames;
    }

    QTemporaryDir dir;
    glovesim::GloveSimEngine engine;
    orvelle_magsensor::Runtime runtime;
    bool ok = false;
    std::int64_t nowNs = 0;
};

} // namespace orv::testsupport
