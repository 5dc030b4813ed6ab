/*
 * Builds a square skin-tone image pixel by pixel from cosine creases, a sine palm tint and seeded
 * noise, then encodes it to PNG in memory.
 */
#include "SkinTexture.h"

#include <QBuffer>
#include <QImage>

#include <cmath>
#include <cstdint>

namespace orv::assets {

std::vector<unsigned char> skinTexturePng(int size)
{
    QImage img(size, size, QImage::Format_RGBA8888);
    // The fixed seed makes the noise repeat, so one size gives the same pixels on every run.
    std::uint32_t seed = 12345u;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = float((seed >> 24) & 0xff) / 255.f - 0.5f;
            // Warm skin with faint creases running around the fingers (u) and
            // a lighter palm side.
            const float u = float(x) / float(size), v = float(y) / float(size);
            const float crease = 0.5f + 0.5f * std::cos(v * 60.f);
            const float palm = 0.5f + 0.5f * std::sin(u * 6.2831853f);
            // k stays between about 0.925 and 1.065, so red peaks near 242, under the cap of 255.
            const float k = 1.f - 0.06f * crease * crease * crease + 0.05f * palm + 0.03f * noise;
            img.setPixel(x, y, qRgba(int(std::min(255.f, 228.f * k)), int(std::min(255.f, 178.f * k)),
                                     int(std::min(255.f, 150.f * k)), 255));
        }
    }
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

} // namespace orv::assets
