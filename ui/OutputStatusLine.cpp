/*
 * Turns one refresh's UDP counter differences into the status text and its level. With no packet
 * sent, the text gives a reason for the silence, tested in order: playback, missing forearm data
 * in the forearm mode, no capture data yet.
 */
#include "OutputStatusLine.h"

#include "UdpDatagrams.h"
#include "UdpModeLabels.h"

namespace orv {

OutputStatus outputStatusLine(const OutputStatusInput& in)
{
    OutputStatus out;
    if (in.sent == 0) {
        if (in.playbackActive) {
            out = {QStringLiteral("回放中暂停"), 1};
        } else if (in.udpMode == int(UdpStreamMode::VlorForearm)) {
            if (in.leftLacksForearm || in.rightLacksForearm) {
                const QString who = in.leftLacksForearm && in.rightLacksForearm ? QStringLiteral("左右手")
                                    : in.leftLacksForearm                      ? QStringLiteral("左手")
                                                                               : QStringLiteral("右手");
                out = {QStringLiteral("已启用，%1缺少小臂数据，无法发送").arg(who), 3};
            } else {
                out = {QStringLiteral("已启用，等待小臂数据…"), 2};
            }
        } else {
            out = {QStringLiteral("已启用，等待采集数据…"), 1};
        }
        return out;
    }
    QString text = QStringLiteral("发送中: %1 · %2 pkt/s").arg(udpModeShortLabel(in.udpMode)).arg(in.sent);
    // The frame rate appears only when it adds something to the packet rate: 60 frames with 120
    // packets show it, 120 with 120 do not.
    if (in.frames != 0 && in.frames != in.sent)
        text += QStringLiteral(" · 出帧 %1/s").arg(in.frames);
    if (in.drops != 0)
        text += QStringLiteral(" · 积压丢 %1").arg(in.drops);
    if (in.failed != 0)
        text += QStringLiteral(" · drops %1").arg(in.failed);
    text += QStringLiteral(" · %1:%2").arg(in.targetIp).arg(in.targetPort);
    out.text = text;
    // A single failure or drop is enough for level 2; a frame count that differs from the packet
    // count does not change the level.
    out.level = (in.failed == 0 && in.drops == 0) ? 0 : 2;
    return out;
}

} // namespace orv
