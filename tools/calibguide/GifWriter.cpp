/*
 * Maps every frame to one global 256-colour table and streams the result through giflib into a
 * ".part" file, which replaces the target once it is complete. The table from palette serves both
 * as the file's colour map and as the search list of nearest, so an index means the same colour in
 * both. A single ok flag carries the first failure through the remaining steps, so the handle is
 * still closed and the partial file removed.
 */
#include "GifWriter.h"

#include <gif_lib.h>

#include <QColor>
#include <QFile>

#include <algorithm>
#include <array>

namespace orv::calibguide {
namespace {

// 256 colours: a 6x6x6 cube plus 40 greys, enough for the few tones drawn.
std::array<GifColorType, 256> palette()
{
    std::array<GifColorType, 256> p{};
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p[i++] = {GifByteType(r * 51), GifByteType(g * 51), GifByteType(b * 51)};
    // The cube fills 0 to 215, so i goes on from 216 and k runs 0 to 39: grey 0 is black, 20 is
    // 130 and 39 is 255.
    for (int k = 0; i < 256; ++k)
        p[i++] = {GifByteType(k * 255 / 39), GifByteType(k * 255 / 39), GifByteType(k * 255 / 39)};
    return p;
}

GifByteType nearest(const std::array<GifColorType, 256>& p, QRgb c)
{
    // The start value exceeds the largest possible distance, 3 * 255 * 255 = 195075. The strict
    // comparison below keeps the lowest index on a tie, so white gives cube entry 215, not grey
    // 255.
    int best = 0, bestD = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const int dr = p[i].Red - qRed(c), dg = p[i].Green - qGreen(c), db = p[i].Blue - qBlue(c);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return GifByteType(best);
}

} // namespace

bool writeAnimatedGif(const QString& path, const std::vector<QImage>& frames, int delayCs, QString* error)
{
    if (frames.empty()) {
        *error = QStringLiteral("no frames");
        return false;
    }
    // The first frame sets the size for the whole file; every other frame must match it, because
    // the rows below are read with this w and h.
    const int w = frames[0].width(), h = frames[0].height();
    const QString temp = path + QStringLiteral(".part");
    int err = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(temp).constData(), false, &err);
    if (!gif) {
        *error = QStringLiteral("cannot open %1: %2").arg(temp, QString::fromUtf8(GifErrorString(err)));
        return false;
    }
    const auto colours = palette();
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    // Loop forever.
    static const GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block 1 followed by a 16-bit loop count, low byte first; zero means repeat without end.
    static const GifByteType kLoop[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK
        && EGifPutExtensionBlock(gif, sizeof kApp, kApp) == GIF_OK
        && EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    std::vector<GifByteType> line(static_cast<std::size_t>(w));
    for (const QImage& frame : frames) {
        if (!ok)
            break;
        GraphicsControlBlock gcb{};
        // Each picture covers the full canvas, so the previous one can stay in place and be
        // painted over.
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = delayCs;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const std::size_t len = EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK
            && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
        // RGB32 stores one QRgb per pixel, which the cast of the scan line below relies on.
        const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < h && ok; ++y) {
            const QRgb* px = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < w; ++x)
                line[std::size_t(x)] = nearest(colours, px[x]);
            ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    }
    // giflib made its own copy of the map for the screen descriptor, so this one is freed here on
    // success and failure alike.
    GifFreeMapObject(map);
    // Closing also writes the end of the file, so its result counts as much as that of the lines.
    if (EGifCloseFile(gif, &err) != GIF_OK)
        ok = false;
    if (!ok) {
        *error = QStringLiteral("writing %1 failed").arg(temp);
        QFile::remove(temp);
        return false;
    }
    // giflib creates its file private; the guide pictures are for everyone.
    QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // QFile::rename refuses to overwrite, so the old picture has to go first.
    QFile::remove(path);
    if (!QFile::rename(temp, path)) {
        *error = QStringLiteral("cannot rename %1").arg(temp);
        return false;
    }
    return true;
}

} // namespace orv::calibguide
