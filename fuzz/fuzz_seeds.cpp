// orv-fuzz-seeds <corpus folder> <model folder>: writes each harness's starting
// inputs, made by the program's own encoders and the simulated glove, into
// <corpus folder>/<harness>/, and the generated model files found under
// <model folder> into the glTF harnesses' folders.
#include "CommandFrame.h"
#include "CsvRow.h"
#include "CsvSessionWriter.h"
#include "FuzzParts.h"
#include "FuzzTempDir.h"
#include "GloveLink.h"
#include "GloveSimEngine.h"
#include "HandModel.h"
#include "ParamBlob.h"
#include "ProfileFile.h"
#include "SampleWire.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

fs::path g_root;

void put(const std::string& harness, const std::string& name, const std::string& bytes)
{
    const fs::path dir = g_root / harness;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string str(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }
std::string str(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The glove's answer to one host request.
Bytes ask(orv::glovesim::GloveSimEngine& glove, std::uint16_t command, const QByteArray& payload)
{
    const QByteArray frame = orv::buildCommandFrame(command, payload);
    glove.feed(std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size())));
    glove.advanceTo(glove.nowNs() + 50'000'000);
    return glove.takeAll();
}

void commandFrameSeeds()
{
    for (bool right : {false, true}) {
        orv::glovesim::GloveSimConfig config;
        config.rightHand = right;
        config.streamAtPowerOn = false;
        orv::glovesim::GloveSimEngine glove(config, 0);
        const std::string side = right ? "right" : "left";
        // First byte picks the awaited command (harness order), second the read size.
        put("command_frames", "version-" + side,
            std::string("\x00\x10", 2) + str(ask(glove, orv::kCmdVersionQuery, QByteArray(24, '\0'))));
        put("command_frames", "tx-header-" + side,
            std::string("\x01\x07", 2) + str(ask(glove, orv::kCmdTxParamHeader, QByteArray())));
        QByteArray chunk(8, '\0');
        chunk[4] = char(0x00);
        chunk[5] = char(0x04);   // 1024 bytes at offset 0
        put("command_frames", "tx-chunk-" + side,
            std::string("\x02\x3f", 2) + str(ask(glove, orv::kCmdTxParamChunk, chunk)));
        put("command_frames", "rx0-" + side,
            std::string("\x03\x21", 2) + str(ask(glove, orv::kCmdRxParamBase, QByteArray())));
        put("command_frames", "rx5-" + side,
            std::string("\x04\x05", 2) + str(ask(glove, orv::kCmdRxParamBase + 5, QByteArray())));
        put("param_blob", "tx-" + side, str(glove.txBlob()));
        put("param_blob", "rx0-" + side, str(glove.rxBlob(0)));
        put("param_blob", "rx5-short-" + side, str(orv::wire::makeRxBlob(glove.rxParams(5), 80)));
    }
}

void streamSeeds()
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = true;
    orv::glovesim::GloveSimEngine glove(config, 0);
    glove.advanceTo(40'000'000);   // a few samples
    const std::string few = str(glove.takeAll());
    glove.advanceTo(1'200'000'000);   // over a second: the calibration can finish
    const std::string second = str(glove.takeAll());
    put("sample_stream", "few", std::string("\x10", 1) + few);
    put("sample_stream", "split-odd", std::string("\x07", 1) + few);
    put("runtime_intake", "few", std::string("\x31", 1) + few);
    put("runtime_intake", "calibration", std::string("\xd5", 1) + second);
    orv::wire::SamplePacket packet;
    packet.sequence = 7;
    packet.batteryPercent = 55;
    put("sample_stream", "one-encoded", std::string("\xeb", 1) + str(orv::wire::encodeSample(packet)));
}

void textSeeds()
{
    for (bool right : {false, true}) {
        const std::string text = orv::handmodel::defaultCalibrationText(right);
        const std::string side = right ? "right" : "left";
        put("hand_model_text", side, text);
        put("calibration_text", side, orv::fuzz::joinParts({text, orv::handmodel::defaultCalibrationText(!right)}));
        put("profile", side, orv::handik::encodeProfile(text));
    }
    put("profile", "empty", orv::handik::encodeProfile(""));
}

void csvSeeds()
{
    orv::fuzz::FuzzTempDir dir;
    const QString folder = QString::fromStdString(dir.path("session"));
    QDir().mkpath(folder);
    orv::CsvSessionWriter writer;
    QString error;
    if (!writer.openInFolder(folder, &error)) {
        std::fprintf(stderr, "orv-fuzz-seeds: csv session: %s\n", qPrintable(error));
        return;
    }
    for (int i = 0; i < 4; ++i) {
        orv::CsvRow row;
        row.timestampNs = 1'000'000'000ull + std::uint64_t(i) * 8'333'333ull;
        row.frameIndex = i + 1;
        row.ikValid = 1;
        row.flags = (i % 3 == 2) ? 1 : 3;
        row.left[3].pos[0] = 0.01f * float(i);
        row.rightTips[1].valid = 1;
        writer.writeRow(row);
    }
    writer.close(&error);
    const std::string base = dir.path("session") + "/";
    put("csv_session", "session", orv::fuzz::joinParts({readAll(base + "session.json"),
        readAll(base + "joints_position.csv"), readAll(base + "joints_orientation.csv"),
        readAll(base + "tips_trajectory.csv")}));
}

void modelSeeds(const QString& modelDir)
{
    QDirIterator it(modelDir, {QStringLiteral("*.glb"), QStringLiteral("*.gltf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int glb = 0, gltf = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        const std::string name = QFileInfo(path).completeBaseName().toStdString();
        if (path.endsWith(QLatin1String(".glb"))) {
            const bool hand = name.find("hand") != std::string::npos;
            put("glb_loader", name, std::string(1, hand ? '\x01' : '\x02') + str(bytes));
            ++glb;
            continue;
        }
        // The harness names the buffer sensor.bin.
        QJsonObject root = QJsonDocument::fromJson(bytes).object();
        QJsonArray buffers = root.value(QStringLiteral("buffers")).toArray();
        if (buffers.isEmpty())
            continue;
        QJsonObject buffer = buffers.at(0).toObject();
        QFile bin(QFileInfo(path).dir().filePath(buffer.value(QStringLiteral("uri")).toString()));
        if (!bin.open(QIODevice::ReadOnly))
            continue;
        buffer.insert(QStringLiteral("uri"), QStringLiteral("sensor.bin"));
        buffers.replace(0, buffer);
        root.insert(QStringLiteral("buffers"), buffers);
        put("sensor_gltf", name, orv::fuzz::joinParts({str(QJsonDocument(root).toJson(QJsonDocument::Compact)),
                                                      str(bin.readAll())}));
        ++gltf;
    }
    if (glb == 0 || gltf == 0)
        std::fprintf(stderr, "orv-fuzz-seeds: %d .glb and %d .gltf models under %s\n", glb, gltf,
                     qPrintable(modelDir));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orv-fuzz-seeds <corpus folder> <model folder>\n");
        return 2;
    }
    g_root = argv[1];
    commandFrameSeeds();
    streamSeeds();
    textSeeds();
    csvSeeds();
    modelSeeds(QString::fromLocal8Bit(argv[2]));
    return 0;
}
