// A small BVH reader for the recording tests: the joint tree with offsets and
// channels, the motion rows, and forward kinematics that rebuilds every
// joint's position from them, as an animation tool importing the file would.
#pragma once

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace orv::rectest {

using Mat = std::array<double, 9>;

// Matrices are row-major, so element (r, c) is at r * 3 + c; the zeroed result matters because the
// loop adds into it.
inline Mat matMul(const Mat& a, const Mat& b)
{
    Mat m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

// Gives a right-handed rotation for column vectors: 'Z' with 90 degrees takes (1, 0, 0) to (0, 1,
// 0). Any letter other than X or Y is treated as Z.
inline Mat axisRot(char axis, double deg)
{
    const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    if (axis == 'X')
        return {1, 0, 0, 0, c, -s, 0, s, c};
    if (axis == 'Y')
        return {c, 0, s, 0, 1, 0, -s, 0, c};
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// A small BVH reader: joints in file order with parent, offset and channels.
struct BvhJoint {
    std::string name;
    // Index into BvhFile::joints, always lower than the joint's own; -1 marks a root.
    int parent = -1;
    double offset[3] = {};
    std::vector<std::string> channels;
};

struct BvhFile {
    std::vector<BvhJoint> joints;
    int endSites = 0;
    int frames = 0;
    std::vector<std::vector<double>> motion;
};

// Appends to out without clearing it, so pass a fresh BvhFile. On false, out keeps whatever was
// read before the failure.
inline bool parseBvh(const std::string& text, BvhFile* out)
{
    std::istringstream in(text);
    std::string tok;
    std::vector<int> stack;
    // While set, braces and OFFSET belong to an End Site, which is no joint: they must neither
    // touch the stack nor overwrite the last joint's offset.
    bool inEnd = false;
    in >> tok;
    if (tok != "HIERARCHY")
        return false;
    while (in >> tok) {
        if (tok == "ROOT" || tok == "JOINT") {
            BvhJoint j;
            in >> j.name;
            // The top of the stack is the joint whose braces are still open.
            j.parent = stack.empty() ? -1 : stack.back();
            out->joints.push_back(j);
        } else if (tok == "End") {
            in >> tok;   // Site
            inEnd = true;
            ++out->endSites;
        } else if (tok == "{") {
            if (!inEnd)
                stack.push_back(int(out->joints.size()) - 1);
        } else if (tok == "}") {
            if (inEnd)
                inEnd = false;
            else
                stack.pop_back();
        } else if (tok == "OFFSET") {
            double o[3];
            in >> o[0] >> o[1] >> o[2];
            if (!inEnd)
                std::copy(o, o + 3, out->joints.back().offset);
        } else if (tok == "CHANNELS") {
            int n = 0;
            in >> n;
            for (int i = 0; i < n; ++i) {
                in >> tok;
                out->joints.back().channels.push_back(tok);
            }
        } else if (tok == "MOTION") {
            break;
        }
    }
    in >> tok >> out->frames;   // Frames:
    in >> tok >> tok >> tok;    // Frame Time: value
    // Every row holds one value per channel of all joints, e.g. 6 for the root plus 20 * 3 gives
    // 66.
    std::size_t values = 0;
    for (const BvhJoint& j : out->joints)
        values += j.channels.size();
    for (int f = 0; f < out->frames; ++f) {
        std::vector<double> row(values);
        for (double& v : row)
            if (!(in >> v))
                return false;
        out->motion.push_back(row);
    }
    // Surplus rows fail here, just as missing ones fail above, so the frame count must match
    // exactly.
    return in >> tok ? false : true;   // nothing after the last frame
}

// World positions (metres) of every joint of one motion frame.
inline std::vector<std::array<double, 3>> forwardKinematics(const BvhFile& bvh, int frame)
{
    std::vector<std::array<double, 3>> pos(bvh.joints.size());
    std::vector<Mat> rot(bvh.joints.size());
    // Runs on across joints, since a row lists its values in joint order, then channel order.
    std::size_t k = 0;
    for (std::size_t j = 0; j < bvh.joints.size(); ++j) {
        const BvhJoint& joint = bvh.joints[j];
        // A position channel replaces the offset on its axis rather than adding to it.
        double p[3] = {joint.offset[0], joint.offset[1], joint.offset[2]};
        // Rotations multiply on the right in channel order, so Z, Y, X channels give Rz * Ry * Rx.
        Mat local{1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (const std::string& ch : joint.channels) {
            const double v = bvh.motion[frame][k++];
            if (ch.size() == 9 && ch.substr(1) == "position")
                p[ch[0] - 'X'] = v;
            else
                local = matMul(local, axisRot(ch[0], v));
        }
        if (joint.parent < 0) {
            rot[j] = local;
            pos[j] = {p[0] / 100, p[1] / 100, p[2] / 100};
            continue;
        }
        // Parents precede their children, so this is already computed. The parent's rotation
        // places the joint; its own only turns its descendants.
        const Mat& R = rot[joint.parent];
        for (int r = 0; r < 3; ++r)
            pos[j][r] = pos[joint.parent][r] + (R[r * 3] * p[0] + R[r * 3 + 1] * p[1] + R[r * 3 + 2] * p[2]) / 100;
        rot[j] = matMul(R, local);
    }
    return pos;
}

} // namespace orv::rectest
