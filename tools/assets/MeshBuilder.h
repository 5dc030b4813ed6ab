// Procedural triangle meshes with up to four skin influences per vertex:
// capsules along segments, lofted ellipses and spheres. Used by orvelle-assets
// only; one thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orv::assets {

using Vec3 = std::array<float, 3>;

struct Influence {
    int joint = 0;
    float weight = 0.f;
};

struct Vertex {
    Vec3 pos{};
    Vec3 nrm{};
    float uv[2] = {0.f, 0.f};
    std::uint16_t joints[4] = {0, 0, 0, 0};
    float weights[4] = {1.f, 0.f, 0.f, 0.f};
};

// Weights along a segment: t is 0 at the start and 1 at the end.
using WeightFn = std::vector<Influence> (*)(float t, const void* ctx);

class MeshBuilder {
public:
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    // A tube from a to b with radii ra, rb (ellipse: radius times (sx, sz) in
    // the plane spanned by side and the normal), closed by half spheres.
    // influencesAt(t) gives the skin weights along the tube (t in 0..1, caps
    // clamp). u runs around, v along for texture coordinates.
    template <class F>
    void addCapsule(const Vec3& a, const Vec3& b, float ra, float rb, const Vec3& sideHint, float sx,
                    float sz, int around, int along, F influencesAt);

    void addSphere(const Vec3& c, float r, std::vector<Influence> inf, int around = 16, int bands = 10);

    // x -> -x for positions and normals, triangle winding reversed.
    void mirrorX();
    void bounds(Vec3& outMin, Vec3& outMax) const;

    static void setInfluences(Vertex& v, std::vector<Influence> inf);
};

Vec3 sub(const Vec3& a, const Vec3& b);
Vec3 add(const Vec3& a, const Vec3& b);
Vec3 mul(const Vec3& a, float s);
float dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);
Vec3 unit(const Vec3& a);

template <class F>
void MeshBuilder::addCapsule(const Vec3& a, const Vec3& b, float ra, float rb, const Vec3& sideHint, float sx,
                             float sz, int around, int along, F influencesAt)
{
    const Vec3 axis = unit(sub(b, a));
    Vec3 side = sub(sideHint, mul(axis, dot(sideHint, axis)));
    side = dot(side, side) < 1e-12f ? unit(cross(axis, Vec3{0.f, 0.f, 1.f})) : unit(side);
    const Vec3 up = unit(cross(side, axis));
    const float len = std::sqrt(dot(sub(b, a), sub(b, a)));
    const int capBands = 4;
    // Rings: start cap (from pole), tube, end cap (to pole).
    struct Ring { float along; float radius; float t; float nAlong; };
    std::vector<Ring> rings;
    for (int i = 0; i <= capBands; ++i) {
        const float ang = float(M_PI) * 0.5f * float(capBands - i) / float(capBands);
        rings.push_back({-ra * std::sin(ang), ra * std::cos(ang), 0.f, -std::sin(ang)});
    }
    for (int i = 1; i < along; ++i) {
        const float t = float(i) / float(along);
        rings.push_back({len * t, ra + (rb - ra) * t, t, 0.f});
    }
    for (int i = 0; i <= capBands; ++i) {
        const float ang = float(M_PI) * 0.5f * float(i) / float(capBands);
        rings.push_back({len + rb * std::sin(ang), rb * std::cos(ang), 1.f, std::sin(ang)});
    }
    const std::uint32_t base = std::uint32_t(vertices.size());
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const Ring& ring = rings[r];
        const auto inf = influencesAt(ring.t);
        for (int k = 0; k <= around; ++k) {
            const float ang = 2.f * float(M_PI) * float(k % around) / float(around);
            const float c = std::cos(ang), s = std::sin(ang);
            Vertex v;
            const Vec3 radial = add(mul(side, c * sx), mul(up, s * sz));
            v.pos = add(add(a, mul(axis, ring.along)), mul(radial, ring.radius));
            const float nScale = std::sqrt(std::max(0.f, 1.f - ring.nAlong * ring.nAlong));
            v.nrm = unit(add(mul(unit(add(mul(side, c / sx), mul(up, s / sz))), nScale), mul(axis, ring.nAlong)));
            v.uv[0] = float(k) / float(around);
            v.uv[1] = (ring.along + ra) / (len + ra + rb);
            setInfluences(v, inf);
            vertices.push_back(v);
        }
    }
    const std::uint32_t stride = std::uint32_t(around + 1);
    for (std::uint32_t r = 0; r + 1 < rings.size(); ++r) {
        for (std::uint32_t k = 0; k < std::uint32_t(around); ++k) {
            const std::uint32_t i0 = base + r * stride + k, i1 = i0 + 1, i2 = i0 + stride, i3 = i2 + 1;
            indices.insert(indices.end(), {i0, i2, i1, i1, i2, i3});
        }
    }
}

} // namespace orv::assets
