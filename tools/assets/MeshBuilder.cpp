/*
 * Supplies the vector arithmetic and the mesh operations that do not depend on a weight function.
 * Shapes append to shared vertex and index arrays, so one mesh can collect many parts, with each
 * part's indices offset by the vertices already there.
 */
#include "MeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::assets {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 mul(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3& a)
{
    const float l = std::sqrt(dot(a, a));
    // A vector too short to normalise becomes +Y, which avoids a division by zero when two points
    // coincide.
    return l > 1e-12f ? mul(a, 1.f / l) : Vec3{0.f, 1.f, 0.f};
}

void MeshBuilder::setInfluences(Vertex& v, std::vector<Influence> inf)
{
    // Sorting by falling weight makes the cut to four drop the weakest influences. The rest are
    // rescaled to sum to 1: 0.5, 0.3, 0.2, 0.1, 0.1 keeps the first four, sum 1.1, and the first
    // becomes about 0.455.
    std::sort(inf.begin(), inf.end(), [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
    if (inf.size() > 4)
        inf.resize(4);
    float sum = 0.f;
    for (const auto& i : inf)
        sum += std::max(0.f, i.weight);
    for (int k = 0; k < 4; ++k) {
        v.joints[k] = 0;
        v.weights[k] = 0.f;
    }
    // With no positive weight the vertex is tied fully to joint 0, so it still follows the
    // skeleton.
    if (sum <= 0.f) {
        v.weights[0] = 1.f;
        return;
    }
    for (std::size_t k = 0; k < inf.size(); ++k) {
        v.joints[k] = std::uint16_t(inf[k].joint);
        v.weights[k] = std::max(0.f, inf[k].weight) / sum;
    }
}

void MeshBuilder::addSphere(const Vec3& c, float r, std::vector<Influence> inf, int around, int bands)
{
    const std::uint32_t base = std::uint32_t(vertices.size());
    for (int b = 0; b <= bands; ++b) {
        const float lat = -float(M_PI) * 0.5f + float(M_PI) * float(b) / float(bands);
        for (int k = 0; k <= around; ++k) {
            // The last column repeats the first at the same position but with u = 1, so the
            // texture does not run backwards across the seam. The modulo makes both positions
            // exactly equal.
            const float lon = 2.f * float(M_PI) * float(k % around) / float(around);
            Vertex v;
            v.nrm = {std::cos(lat) * std::cos(lon), std::sin(lat), -std::cos(lat) * std::sin(lon)};
            v.pos = add(c, mul(v.nrm, r));
            v.uv[0] = float(k) / float(around);
            v.uv[1] = float(b) / float(bands);
            setInfluences(v, inf);
            vertices.push_back(v);
        }
    }
    const std::uint32_t stride = std::uint32_t(around + 1);
    for (std::uint32_t b = 0; b < std::uint32_t(bands); ++b) {
        for (std::uint32_t k = 0; k < std::uint32_t(around); ++k) {
            const std::uint32_t i0 = base + b * stride + k, i1 = i0 + 1, i2 = i0 + stride, i3 = i2 + 1;
            // Two triangles per cell, counter-clockwise seen from outside.
            indices.insert(indices.end(), {i0, i1, i2, i1, i3, i2});
        }
    }
}

void MeshBuilder::mirrorX()
{
    for (auto& v : vertices) {
        v.pos[0] = -v.pos[0];
        v.nrm[0] = -v.nrm[0];
    }
    // A reflection turns triangles inside out; swapping two corners makes them face outwards
    // again.
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3)
        std::swap(indices[i + 1], indices[i + 2]);
}

void MeshBuilder::bounds(Vec3& outMin, Vec3& outMax) const
{
    // An empty mesh leaves these starting values, with the minimum above the maximum.
    const float inf = std::numeric_limits<float>::max();
    outMin = {inf, inf, inf};
    outMax = {-inf, -inf, -inf};
    for (const auto& v : vertices) {
        for (int k = 0; k < 3; ++k) {
            outMin[k] = std::min(outMin[k], v.pos[k]);
            outMax[k] = std::max(outMax[k], v.pos[k]);
        }
    }
}

} // namespace orv::assets
