// orvelle-calib-guide OUTDIR: draws the eight calibration guide pictures (five
// PNG, one JPEG, two animated GIF) into OUTDIR. Run by the build.
#include "GifWriter.h"
#include "GuidePainter.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace orv;
using glovesim::Gesture;

int main(int argc, char** argv)
{
    // Painting on a QImage without text needs no GUI application object, so this also runs where
    // there is no display.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvelle-calib-guide OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the directory already exists, so the tool can be run again on the
    // same output.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "orvelle-calib-guide: cannot create %s\n", argv[1]);
        return 1;
    }
    struct Still {
        const char* file;
        Gesture gesture;
        const char* format;
    };
    const Still stills[] = {
        {"open_static.png", Gesture::Open, "PNG"},          {"fist_static.png", Gesture::Fist, "PNG"},
        {"pinch_thumb_index.jpg", Gesture::PinchIndex, "JPEG"}, {"pinch_thumb_middle.png", Gesture::PinchMiddle, "PNG"},
        {"pinch_thumb_ring.png", Gesture::PinchRing, "PNG"},  {"pinch_thumb_pinky.png", Gesture::PinchPinky, "PNG"},
    };
    // Holds 1 after any failed picture; the others are still drawn.
    int rc = 0;
    for (const Still& s : stills) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(s.file);
        // The still gestures hold one pose, so 0.5 s is as good as any other time. Quality 90
        // applies to the JPEG; -1 leaves the PNG writer at its default.
        if (!calibguide::paintGesture(s.gesture, 0.5).save(path, s.format, qstrcmp(s.format, "JPEG") == 0 ? 90 : -1)) {
            std::fprintf(stderr, "orvelle-calib-guide: cannot write %s\n", qPrintable(path));
            rc = 1;
        }
    }
    struct Animation {
        const char* file;
        Gesture gesture;
        double periodSec;
    };
    // The periods must equal the cycle lengths in GestureSource::anglesAt, 1.6 s and 1.4 s, or the
    // loop would jump where it restarts.
    const Animation animations[] = {{"repeated_fist.gif", Gesture::RepeatedFist, 1.6},
                                    {"thumb_motion.gif", Gesture::Thumb, 1.4}};
    for (const Animation& a : animations) {
        constexpr int kFrames = 16;
        std::vector<QImage> frames;
        // k stops at 15, one step short of a full period, because frame 16 would repeat frame 0.
        for (int k = 0; k < kFrames; ++k)
            frames.push_back(calibguide::paintGesture(a.gesture, a.periodSec * k / kFrames));
        QString error;
        const QString path = dir + QLatin1Char('/') + QLatin1String(a.file);
        // The delay is cut to whole hundredths: 1.6 s gives 10, while 1.4 s gives 8.75 and so 8.
        if (!calibguide::writeAnimatedGif(path, frames, int(a.periodSec * 100 / kFrames), &error)) {
            std::fprintf(stderr, "orvelle-calib-guide: %s\n", qPrintable(error));
            rc = 1;
        }
    }
    return rc;
}
