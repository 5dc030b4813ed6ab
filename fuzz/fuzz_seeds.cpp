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
#include "NpzFormat.h"
#include "ParamBlob.h"
#include "PicoDatagramWriter.h"
#include "PicoSimMotion.h"
#include "ProfileFile.h"
#include "SampleWire.h"
#include "TakeArchive.h"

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Every seed function builds its inputs in memory, or in a temporary folder, and hands them to
// put(), which files them below this root. main() sets it from the first argument before any seed
// function runs, and nothing else passes between those functions, so their order is free. Each
// input has to match what its harness expects: leading selector bytes, parts joined by the marker
// line, or the plain bytes.
fs::path g_root;

// Creates the harness folder on first use; one that already exists is no error. An input of the
// same name is replaced, so a second run refreshes the corpus instead of adding to it.
void put(const std::string& harness, const std::string& name, const std::string& bytes)
{
    const fs::path dir = g_root / harness;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The length is passed because the bytes are binary: built from the pointer alone, the string
// would end at the first zero byte.
std::string str(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }
std::string str(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }

// A file that cannot be opened reads as an empty string, which becomes an empty part once joined.
// The CSV harness leaves out any of its three CSV files whose part is empty.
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
    // Time here is the engine's own clock, so these 50 ms for the answer to come out cost no real
    // waiting.
    glove.advanceTo(glove.nowNs() + 50'000'000);
    return glove.takeAll();
}

void commandFrameSeeds()
{
    for (bool right : {false, true}) {
        orv::glovesim::GloveSimConfig config;
        config.rightHand = right;
        // Keeps the glove from streaming by itself, so that what ask() collects is the reply and
        // not sample packets around it.
        config.streamAtPowerOn = false;
        orv::glovesim::GloveSimEngine glove(config, 0);
        const std::string side = right ? "right" : "left";
        // First byte picks the awaited command (harness order), second the read size.
        put("command_frames", "version-" + side,
            std::string("\x00\x10", 2) + str(ask(glove, orv::kCmdVersionQuery, QByteArray(24, '\0'))));
        // 0x01 picks the second entry of the harness's kCommands, and 0x07 gives reads of 1 + 7 %
        // 64 = 8 bytes. A new or moved entry in that table means changing these first bytes too.
        // The explicit length 2 matters most for the version seed, whose first byte is zero.
        put("command_frames", "tx-header-" + side,
            std::string("\x01\x07", 2) + str(ask(glove, orv::kCmdTxParamHeader, QByteArray())));
        // The length goes low byte first: 0x00, 0x04 is 0x0400, or 1024. The other bytes stay zero
        // from the fill.
        QByteArray chunk(8, '\0');
        chunk[4] = char(0x00);
        chunk[5] = char(0x04);   // 1024 bytes at offset 0
        // 0x3f gives 1 + 63 % 64 = 64 bytes a read, the largest step the harness can choose.
        put("command_frames", "tx-chunk-" + side,
            std::string("\x02\x3f", 2) + str(ask(glove, orv::kCmdTxParamChunk, chunk)));
        put("command_frames", "rx0-" + side,
            std::string("\x03\x21", 2) + str(ask(glove, orv::kCmdRxParamBase, QByteArray())));
        put("command_frames", "rx5-" + side,
            std::string("\x04\x05", 2) + str(ask(glove, orv::kCmdRxParamBase + 5, QByteArray())));
        // That harness takes its whole input as the blob, so these seeds have no leading bytes.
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
    // The argument is a point on the engine's clock, not a duration: from 40 ms this runs 1.16 s
    // further.
    glove.advanceTo(1'200'000'000);   // over a second: the calibration can finish
    const std::string second = str(glove.takeAll());
    // The same samples go in twice behind different leading bytes, so the two seeds differ only in
    // what that byte selects.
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
        put("hand_ik_profile", side, text);
        // The second part is the seed text for the merge; using the other hand's defaults gives
        // the merge two different texts.
        put("calibration_text", side, orv::fuzz::joinParts({text, orv::handmodel::defaultCalibrationText(!right)}));
        put("profile", side, orv::handik::encodeProfile(text));
    }
    put("profile", "empty", orv::handik::encodeProfile(""));
    // What the profile fuzzer found in the IK: lengths and offsets no hand has,
    // accepted once and solved into joints beyond any float.
    const std::string seed = orv::handmodel::defaultCalibrationText(true);
    // Each entry swaps a piece of the default text for another. The replacements ending in "# "
    // turn the old value into a TOML comment: "mcp_to_pip = X" becomes "mcp_to_pip = 1e300 # X",
    // which still parses with one value on the line.
    const struct {
        const char* name;
        const char* from;
        const char* to;
    } absurd[] = {
        {"bone-1e300", "mcp_to_pip = ", "mcp_to_pip = 1e300 # "},
        {"bone-beyond-hand", "pip_to_dip = ", "pip_to_dip = 250 # "},
        {"coil-offset-1e300", "along_mm = ", "along_mm = 1e300 # "},
        // Finite in metres, but its error in float millimetres is not.
        {"coil-offset-1e150", "along_mm = ", "along_mm = 1e150 # "},
        // What a calibration adds to a finger's bone-length section.
        {"calibrated-finger", "[bone_lengths.index]\n",
         "[bone_lengths.index]\ndistal_coupling = 0.620\nbase_offset_mm = [1.500, -2.000, 0.750]\n"},
    };
    for (const auto& a : absurd) {
        std::string text = seed;
        // Only the first match is changed, so one section gets the odd value and the others keep
        // their defaults.
        const std::size_t at = text.find(a.from);
        // When the default text no longer holds the key, the entry is dropped without a message; a
        // renamed key must be renamed in the table too.
        if (at == std::string::npos)
            continue;
        text.replace(at, std::strlen(a.from), a.to);
        put("hand_ik_profile", a.name, text);
        put("profile", a.name, orv::handik::encodeProfile(text));
    }
}

void csvSeeds()
{
    // Removed with its files when the function returns, so everything must be read back before
    // then.
    orv::fuzz::FuzzTempDir dir;
    const QString folder = QString::fromStdString(dir.path("session"));
    QDir().mkpath(folder);
    orv::CsvSessionWriter writer;
    QString error;
    if (!writer.openInFolder(folder, &error)) {
        std::fprintf(stderr, "orv-fuzz-seeds: csv session: %s\n", qPrintable(error));
        return;
    }
    // Four rows about 1/120 s apart, the last at 1'024'999'999 ns. Frame numbers start at 1, and
    // only the row with i = 2 gets flags 1; the others get 3.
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
    // Closed before the files are read back, so that no row is still waiting in a buffer.
    writer.close(&error);
    const std::string base = dir.path("session") + "/";
    // The part order is fixed by the harness: manifest, positions, orientations, tips.
    put("csv_session", "session", orv::fuzz::joinParts({readAll(base + "session.json"),
        readAll(base + "joints_position.csv"), readAll(base + "joints_orientation.csv"),
        readAll(base + "tips_trajectory.csv")}));
    // A rate beyond any integer: the manifest reader once cast it before its range check.
    put("csv_session", "huge-rate", orv::fuzz::joinParts({R"({"nominal_hz": 1e300, "hand_mode": "both"})",
        readAll(base + "joints_position.csv"), "", ""}));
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
        // Only the last suffix is dropped and the folder is not part of the name, so models of the
        // same name in different folders share one seed, the last one found.
        const std::string name = QFileInfo(path).completeBaseName().toStdString();
        if (path.endsWith(QLatin1String(".glb"))) {
            // The harness loads a hand model when the first byte is odd, hence 1 for a file with
            // "hand" in its name and 2 for the body.
            const bool hand = name.find("hand") != std::string::npos;
            put("glb_loader", name, std::string(1, hand ? '\x01' : '\x02') + str(bytes));
            ++glb;
            continue;
        }
        // The harness names the buffer sensor.bin.
        QJsonObject root = QJsonDocument::fromJson(bytes).object();
        QJsonArray buffers = root.value(QStringLiteral("buffers")).toArray();
        // Text that is not a JSON object gives an empty root and ends here as well, uncounted.
        if (buffers.isEmpty())
            continue;
        QJsonObject buffer = buffers.at(0).toObject();
        // The buffer's name is taken relative to the folder of the .gltf file, not to the model
        // folder given on the command line.
        QFile bin(QFileInfo(path).dir().filePath(buffer.value(QStringLiteral("uri")).toString()));
        if (!bin.open(QIODevice::ReadOnly))
            continue;
        const std::string binBytes = str(bin.readAll());
        // The harness's own buffer, then names the loader must refuse without
        // reading: a device that never ends and a file above the model folder.
        const std::pair<const char*, const char*> uris[] = {
            {"", "sensor.bin"}, {"-dev-zero", "/dev/zero"}, {"-parent", "../sensor.bin"}};
        for (const auto& [suffix, uri] : uris) {
            // Qt's JSON objects and arrays are values, so the changed buffer has to be put back
            // into the array and the array back into the root; without both steps the written text
            // would keep the old name.
            buffer.insert(QStringLiteral("uri"), QString::fromLatin1(uri));
            buffers.replace(0, buffer);
            root.insert(QStringLiteral("buffers"), buffers);
            put("sensor_gltf", name + suffix,
                orv::fuzz::joinParts({str(QJsonDocument(root).toJson(QJsonDocument::Compact)), binBytes}));
        }
        ++gltf;
    }
    // A missing kind is reported but does not stop the run or change the exit code.
    if (glb == 0 || gltf == 0)
        std::fprintf(stderr, "orv-fuzz-seeds: %d .glb and %d .gltf models under %s\n", glb, gltf,
                     qPrintable(modelDir));
}

void headsetSeeds()
{
    float records[orv::picosim::kMaxRecords][orv::picosim::kRecordFloats] = {};
    orv::picosim::poseAt(1.5, records);
    put("headset_datagram", "short", str(orv::picosim::encodeDatagram(7, records, 30)));
    // First byte odd: the harness's fitted copy takes the long form too.
    Bytes longForm = orv::picosim::encodeDatagram(8, records, 32);
    put("headset_datagram", "long", str(longForm));
    // The harness's fitted() reads only the lowest bit of this byte to choose the form, then
    // writes the sync bytes and the CRC itself, so the stale CRC does not matter there.
    longForm[0] = 0xAB;
    put("headset_datagram", "long-fitted", str(longForm));
    put("headset_datagram", "bad-crc", str(orv::picosim::encodeDatagram(9, records, 30, true)));
}

orv::CalibCaptureItem takeItem(int i)
{
    orv::CalibCaptureItem item;
    item.seq = i;
    item.monotonic_ns = 1'000'000'000 + std::int64_t(i) * 8'333'333;
    for (int c = 0; c < 5; ++c) {
        // Position varies by coil, axis and item: coil 2, axis 1 of item 2 is 20 + 1 + 0.5 = 21.5
        // mm.
        for (int k = 0; k < 3; ++k)
            item.coil_pos_mm[c][k] = 10.0 * c + k + 0.25 * i;
        // The order is x, y, z, w, so index 3 is the w of a rotation by nothing.
        item.coil_quat_xyzw[c][3] = 1.0;
        item.coil_valid[c] = 1;
    }
    return item;
}

void takeSeeds()
{
    // Whole archives as the capture writes them.
    for (int n : {1, 3}) {
        std::vector<orv::CalibCaptureItem> items;
        for (int i = 0; i < n; ++i)
            items.push_back(takeItem(i));
        put("take_archive", "written-" + std::to_string(n),
            str(orv::buildTakeNpz(QStringLiteral("left"), QStringLiteral("flat"), items)));
    }
    // The six members the reader wants, as the harness packs them.
    auto npy = [](std::string_view descr, std::vector<std::size_t> shape, const void* data, std::size_t bytes) {
        // The byte count must agree with type and shape: "<f8" with {2, 5, 3} is 2 * 5 * 3 * 8 =
        // 240 bytes. Memory is passed as it lies, so the "<" types hold on a little-endian host.
        // An empty shape is a single value.
        return str(orv::buildNpy(descr, shape, std::span(static_cast<const std::uint8_t*>(data), bytes)));
    };
    auto text = [](const char* t) {
        const std::string_view v(t);
        // The 32 has to match the "|S32" type and the byte count given with it below.
        return orv::fixedBytes(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()), 32);
    };
    const std::int64_t version = 2;
    const Bytes hand = text("left");
    const Bytes gesture = text("flat");
    const std::int64_t mono[2] = {1'000'000'000, 1'008'333'333};
    double pos[2][5][3] = {};
    double quat[2][5][4] = {};
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 5; ++c)
            quat[i][c][3] = 1.0;
    // The parts carry no member names, so the harness can tell them apart only by position; hand
    // and gesture even share type and size.
    put("take_archive", "members", orv::fuzz::joinParts({npy("<i8", {}, &version, 8), npy("|S32", {}, hand.data(), 32),
                                                       npy("|S32", {}, gesture.data(), 32),
                                                       npy("<i8", {2}, mono, sizeof mono),
                                                       npy("<f8", {2, 5, 3}, pos, sizeof pos),
                                                       npy("<f8", {2, 5, 4}, quat, sizeof quat)}));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orv-fuzz-seeds <corpus folder> <model folder>\n");
        return 2;
    }
    // Must come before the seed functions, since put() would otherwise write relative to the
    // current folder.
    g_root = argv[1];
    commandFrameSeeds();
    streamSeeds();
    textSeeds();
    csvSeeds();
    headsetSeeds();
    takeSeeds();
    modelSeeds(QString::fromLocal8Bit(argv[2]));
    return 0;
}
