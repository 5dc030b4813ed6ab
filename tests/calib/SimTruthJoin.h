// Joins the hand frames the program solved to the simulated glove's truth CSV
// on the glove's own sample number, and measures the joint error: the 15
// joints the fingers move separately from the five finger bases, which are
// the hand model's constants. Test and benchmark main thread.
#pragma once

#include "HandFrameSnapshot.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::calibtest {

struct JointError {
    double movingRmsMm = -1, movingWorstMm = -1;   // RMS over frames and joints / worst single joint
    double baseRmsMm = -1;
    int frames = 0;
};

// Joint j (1..20) is a finger base when it is the first of its finger's four.
inline bool isFingerBase(int j) { return (j - 1) % 4 == 0; }

// Truth joints per sample number, metres, joint-major (21 x 3). A sample
// number seen twice (the glove restarted its stream) keeps its latest row.
inline std::unordered_map<std::uint32_t, std::vector<double>> readTruthJoints(const std::string& path)
{
    std::unordered_map<std::uint32_t, std::vector<double>> out;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return out;
    std::vector<std::string> header;
    {
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ','))
            header.push_back(cell);
    }
    int seqCol = -1, j0 = -1;
    for (int i = 0; i < int(header.size()); ++i) {
        if (header[i] == "sequence")
            seqCol = i;
        if (header[i] == "j0_x")
            j0 = i;
    }
    if (seqCol < 0 || j0 < 0)
        return out;
    while (std::getline(in, line)) {
        std::vector<double> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ','))
            cells.push_back(std::strtod(cell.c_str(), nullptr));
        if (int(cells.size()) < j0 + 63)
            continue;   // a row still being written
        out[std::uint32_t(cells[seqCol])] = std::vector<double>(cells.begin() + j0, cells.begin() + j0 + 63);
    }
    return out;
}

inline JointError jointError(const std::vector<HandFrameSnapshot>& frames,
                             const std::unordered_map<std::uint32_t, std::vector<double>>& truth)
{
    JointError e;
    double moving2 = 0, base2 = 0, worst = 0;
    long nMoving = 0, nBase = 0;
    for (const HandFrameSnapshot& s : frames) {
        const auto it = truth.find(std::uint32_t(s.sequence));
        if (!s.ikValid || it == truth.end())
            continue;
        ++e.frames;
        for (int j = 1; j < 21; ++j) {
            double d2 = 0;
            for (int k = 0; k < 3; ++k)
                d2 += std::pow(double(s.jointPos[j][k]) - it->second[3 * j + k], 2);
            const double mm2 = d2 * 1e6;
            if (isFingerBase(j)) {
                base2 += mm2;
                ++nBase;
            } else {
                moving2 += mm2;
                ++nMoving;
                worst = std::max(worst, std::sqrt(mm2));
            }
        }
    }
    if (nMoving) {
        e.movingRmsMm = std::sqrt(moving2 / double(nMoving));
        e.movingWorstMm = worst;
    }
    if (nBase)
        e.baseRmsMm = std::sqrt(base2 / double(nBase));
    return e;
}

} // namespace orv::calibtest
