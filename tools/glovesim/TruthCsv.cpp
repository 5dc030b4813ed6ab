#include "TruthCsv.h"

#include <cerrno>
#include <cstring>

namespace orv::glovesim {
namespace {

void appendNumber(std::string& out, double v)
{
    // The C locale of this program writes a dot, never a comma.
    char buf[32];
    std::snprintf(buf, sizeof buf, ",%.6f", v);
    out += buf;
}

} // namespace

TruthCsvWriter::~TruthCsvWriter()
{
    if (m_file)
        std::fclose(m_file);
}

std::string TruthCsvWriter::header()
{
    static const char* kNodes[6] = {"thumb", "index", "middle", "ring", "little", "forearm"};
    std::string h = "frame,sequence,time_s";
    for (const char* n : kNodes)
        for (const char* c : {"px", "py", "pz", "qw", "qx", "qy", "qz"})
            h += std::string(",") + n + "_" + c;
    for (int j = 0; j < orv::handmodel::kJoints; ++j)
        for (const char* c : {"x", "y", "z"})
            h += ",j" + std::to_string(j) + "_" + c;
    return h;
}

std::string TruthCsvWriter::row(std::uint32_t frame, const SampleTruth& truth)
{
    std::string r = std::to_string(frame) + "," + std::to_string(truth.sequence);
    appendNumber(r, static_cast<double>(truth.timeNs) / 1e9);
    for (const Pose& p : truth.nodeInSourceHw) {
        for (double v : p.p)
            appendNumber(r, v);
        for (double v : p.q)
            appendNumber(r, v);
    }
    for (const Pose& j : truth.joints) {
        // The model is a right hand; a left glove's skeleton is its mirror.
        appendNumber(r, truth.rightHand ? j.p[0] : -j.p[0]);
        appendNumber(r, j.p[1]);
        appendNumber(r, j.p[2]);
    }
    return r;
}

bool TruthCsvWriter::open(const std::string& path, std::string* error)
{
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file) {
        if (error)
            *error = "cannot write truth file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fputs((header() + "\n").c_str(), m_file);
    std::fflush(m_file);
    return true;
}

void TruthCsvWriter::write(std::uint32_t frame, const SampleTruth& truth)
{
    if (!m_file)
        return;
    std::fputs((row(frame, truth) + "\n").c_str(), m_file);
    // Whole rows for a reader that follows the file while the glove streams.
    std::fflush(m_file);
}

} // namespace orv::glovesim
