/*
 * Loads the parameter blobs from disk, parses them and keeps those that pass. The TX file comes
 * first and any problem with it ends the load, while a bad RX file is reported and passed over, as
 * long as one usable RX remains. File problems travel as a ReadStatus, which readProblem() words
 * for the error lines.
 */
#include "ParamFiles.h"

#include "TextFormat.h"

// Paths arrive as UTF-8, which is the native narrow encoding here.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orvelle_magsensor::detail {
namespace {

// Real blobs are a few kB; anything far larger is not a parameter file and is
// not read into memory.
constexpr std::uintmax_t kMaxParamFileSize = 1u << 20;

enum class ReadStatus { Ok, Missing, Empty, TooLarge, Unreadable };

// Tests the size before opening, so an oversized file is never loaded. The content of out counts
// only when the result is Ok.
ReadStatus readWholeFile(const std::string& path, std::vector<std::uint8_t>* out)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p = fs::path(path);
    // A directory, or a path whose status cannot be read, also ends up as Missing, since the
    // error_code overload returns false and does not throw.
    if (!fs::is_regular_file(p, ec))
        return ReadStatus::Missing;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec)
        return ReadStatus::Unreadable;
    if (size == 0)
        return ReadStatus::Empty;
    if (size > kMaxParamFileSize)
        return ReadStatus::TooLarge;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return ReadStatus::Unreadable;
    // assign() replaces the old content, which lets the caller reuse one buffer for all files.
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        return ReadStatus::Unreadable;
    // The file may have shrunk since its size was taken, so emptiness is tested again.
    return out->empty() ? ReadStatus::Empty : ReadStatus::Ok;
}

std::string readProblem(ReadStatus status)
{
    switch (status) {
    case ReadStatus::Missing: return "不存在";
    case ReadStatus::Empty: return "为空";
    case ReadStatus::TooLarge: return "过大";
    case ReadStatus::Unreadable: return "无法读取";
    case ReadStatus::Ok: break;
    }
    return {};
}

// Keeps the info lines short; the error lines carry the full path.
std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// A null list means the caller does not want these lines, and they are dropped.
void add(std::vector<std::string>* list, std::string line)
{
    if (list)
        list->push_back(std::move(line));
}

} // namespace

// On false, out may already hold the TX or be partly filled, so callers must go by the return
// value.
bool loadParamFiles(const std::vector<std::string>& paths, LoadedParams* out,
                    std::vector<std::string>* info, std::vector<std::string>* errors)
{
    *out = LoadedParams{};
    if (paths.empty() || paths[0].empty()) {
        add(errors, "缺少 TX 参数文件路径");
        return false;
    }
    // This bound also protects the arrays below: the last allowed index, 6, becomes channel 5, the
    // end of rx[6].
    if (paths.size() > 7) {
        add(errors, "参数文件路径过多: " + std::to_string(paths.size()) + " (最多 7 个: TX 和 6 个 RX 通道)");
        return false;
    }

    std::vector<std::uint8_t> bytes;
    const ReadStatus txStatus = readWholeFile(paths[0], &bytes);
    if (txStatus != ReadStatus::Ok) {
        add(errors, "TX 参数文件" + readProblem(txStatus) + ": " + paths[0]);
        return false;
    }
    std::string why;
    if (!orv::wire::parseTxBlob(bytes, &out->tx, &why)) {
        add(errors, "TX 参数文件无效 (" + why + "): " + paths[0]);
        return false;
    }
    add(info, "TX ok: " + fileName(paths[0]) + " serial=" + serialText(out->tx.mainSerial)
                  + " gain=" + fixedText(out->tx.fieldGain, 5));

    int usable = 0;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        // paths[0] is the TX, so paths[1] is channel 0.
        const int channel = static_cast<int>(i) - 1;
        const std::string& path = paths[i];
        // An empty path marks a channel without a file: no error, and not counted as usable.
        if (path.empty())
            continue;
        const std::string tag = "RX" + std::to_string(channel);
        const ReadStatus status = readWholeFile(path, &bytes);
        if (status != ReadStatus::Ok) {
            add(errors, tag + " 参数文件" + readProblem(status) + ": " + path);
            continue;
        }
        // Parsed into a fresh local and copied to out only after the channel check, so a rejected
        // file leaves its slot at the default with hasRx false.
        orv::wire::RxParams rx;
        if (!orv::wire::parseRxBlob(bytes, &rx, &why)) {
            add(errors, tag + " 参数文件无效 (" + why + "): " + path);
            continue;
        }
        if (rx.channel != channel) {
            // A file of another node would decouple this node with wrong values.
            add(errors, tag + " 参数文件属于通道 " + std::to_string(rx.channel) + ": " + path);
            continue;
        }
        out->rx[channel] = rx;
        out->hasRx[channel] = true;
        ++usable;
        add(info, tag + " ok: " + fileName(path) + " uid=" + serialText(rx.nodeUid) + " offset=("
                      + fixedText(rx.b[0], 4) + ", " + fixedText(rx.b[1], 4) + ", " + fixedText(rx.b[2], 4) + ")");
    }
    if (usable == 0) {
        add(errors, "没有可用的 RX 参数文件");
        return false;
    }
    return true;
}

} // namespace orvelle_magsensor::detail
