/*
 * Keeps the calibration gestures in one constant table and hands out views of it, so the basic
 * list, the pinch list and the index lookup share the same rows. The text builders and sample
 * rules work only from their arguments and hold no state.
 */
#include "CalibSteps.h"

#include <array>
#include <cmath>

namespace orv {
namespace {

// A macro, not a constant, because the rows join it to their own text by string literal
// concatenation.
#define ORV_PINCH_DONT "不要：用指腹捏死、对完又松开、对到别的手指。"

// Row order is part of the contract: the basic and pinch lists are cut out by position, and each
// id is its index plus one. The two numbers after the title are recording seconds, then
// preparation seconds.
constexpr std::array<CalibStep, 8> kSteps{{
    {1, "open_static", "平放静止", 2, 3, "open_static.png",
     "要做：手掌贴紧水平桌面，四根手指伸直并尽量并拢，保持手掌平稳，拇指自然放松。\n"
     "不要：手悬空、手指分开、拇指竖起来、采集开始后还在动。"},
    {2, "fist_static", "握拳静止", 2, 3, "fist_static.png",
     "要做：请将手掌离开桌面，四指并拢深度卷向掌心，拇指自然放松。\n"
     "不要：手还贴在桌上、握一半、拇指抠进拳心、握完还在晃。"},
    {3, "repeated_fist", "重复握拳", 5, 3, "repeated_fist.gif",
     "要做：请持续最大程度做「握拳与张开」交替动作：每次四指尽量并拢，展开伸直、握到最深，拇指自然放松。\n"
     "不要：动作速度过快、只做一次就停、张合幅度很小、四指分开乱抓。"},
    {4, "thumb_motion", "拇指伸展", 5, 3, "thumb_motion.gif",
     "要做：请四指伸直自然放松，只反复最大活动度屈伸大拇指。\n"
     "不要：动作速度过快、大拇指活动范围不足、只动一下就停。"},
    {5, "pinch_thumb_index", "食指对指", 2, 3, "pinch_thumb_index.jpg",
     "要做：拇指与食指指尖轻轻碰上，不要压紧指腹。碰上后保持不动。\n" ORV_PINCH_DONT},
    {6, "pinch_thumb_middle", "中指对指", 2, 3, "pinch_thumb_middle.png",
     "要做：拇指与中指指尖轻轻碰上，不要压紧指腹。碰上后保持不动。\n" ORV_PINCH_DONT},
    {7, "pinch_thumb_ring", "无名指对指", 2, 3, "pinch_thumb_ring.png",
     "要做：拇指与无名指指尖轻轻碰上，不要压紧指腹。碰上后保持不动。\n" ORV_PINCH_DONT},
    {8, "pinch_thumb_pinky", "小拇指对指", 2, 3, "pinch_thumb_pinky.png",
     "要做：拇指与小指指尖轻轻碰上，不要压紧指腹。碰上后保持不动。\n" ORV_PINCH_DONT},
}};

#undef ORV_PINCH_DONT

} // namespace

std::span<const CalibStep> basicCalibSteps() { return std::span<const CalibStep>(kSteps).first(4); }
std::span<const CalibStep> pinchCalibSteps() { return std::span<const CalibStep>(kSteps).subspan(4, 4); }
std::span<const CalibStep> allCalibSteps() { return kSteps; }

// The match is exact and case-sensitive. The result is an index, not the row's id: "thumb_motion"
// gives 3 while its id is 4.
int calibStepIndex(const QString& gesture)
{
    for (std::size_t i = 0; i < kSteps.size(); ++i)
        if (gesture == QLatin1String(kSteps[i].name))
            return int(i);
    return -1;
}

QString repeatedFistHoldInstruction()
{
    return QStringLiteral("要做：请继续保持握拳动作，四指并拢，倒计时结束后开始反复张握。\n"
                          "不要：倒计时没结束就张开或甩手。");
}

QString prepText(const CalibStep& row, int seconds, PrepForm form)
{
    const QString title = QString::fromUtf8(row.title);
    return form == PrepForm::StartsIn ? QStringLiteral("准备：%1 — %2 秒后开始").arg(title).arg(seconds)
                                      : QStringLiteral("准备：%1 — 还剩 %2 秒").arg(title).arg(seconds);
}

QString captureText(const CalibStep& row, int secondsLeft)
{
    return QStringLiteral("采集中：%1 — 还剩 %2 秒").arg(QString::fromUtf8(row.title)).arg(secondsLeft);
}

int roundSeconds(double seconds) { return int(std::lround(seconds)); }

// Rounding up keeps room for a fractional last sample: 2 s gives 300 + 64 = 364, 5 s gives 750 +
// 64 = 814.
std::uint64_t captureCapacity(double captureSeconds)
{
    return std::uint64_t(std::ceil(captureSeconds * 150.0)) + 64;
}

std::uint64_t minimumSamples(double captureSeconds) { return captureSeconds <= 2.5 ? 180 : 210; }

} // namespace orv
