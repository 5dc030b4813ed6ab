/*
 * Turns a stream mode number into fixed text for the user, in three wordings. The functions share
 * one pattern: udpStreamModeFromInt makes the int an enum value, the switch returns its text, and
 * VkrtV2 breaks out to the return at the end, which also keeps a value without a case from running
 * off the function. With no default label, compilers that check enum switches can point out a mode
 * added without a text.
 */
#include "UdpModeLabels.h"

#include "UdpDatagrams.h"

namespace orv {

QString udpModeShortLabel(int mode)
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::VlorWrist: return QStringLiteral("VLOR 腕 21");
    case UdpStreamMode::MocapN4: return QStringLiteral("Mocap N4");
    case UdpStreamMode::VlorForearm: return QStringLiteral("VLOR 小臂 22");
    case UdpStreamMode::VkrtV3: return QStringLiteral("VKRT v3");
    case UdpStreamMode::VkrtV2: break;
    }
    return QStringLiteral("VKRT v2");
}

QString udpModeFormLabel(int mode)
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::VlorWrist: return QStringLiteral("IK关节位姿：相对手腕");
    case UdpStreamMode::MocapN4: return QStringLiteral("Pico：全身位姿(Mocap N4)");
    case UdpStreamMode::VlorForearm: return QStringLiteral("IK关节位姿：相对小臂");
    case UdpStreamMode::VkrtV3: return QStringLiteral("传感器：线圈位姿 + 线圈IMU + 磁源IMU");
    case UdpStreamMode::VkrtV2: break;
    }
    return QStringLiteral("传感器：线圈位姿 + 磁源IMU");
}

QString udpModeDescription(int mode)
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::VlorWrist: return QStringLiteral("IK关节位姿（相对手腕）(VLOR v4 · 21点) · 惯性动捕");
    case UdpStreamMode::VlorForearm: return QStringLiteral("IK关节位姿（相对小臂）(VLOR v4 · 22点) · 惯性动捕");
    case UdpStreamMode::MocapN4: return QStringLiteral("Pico全身位姿 (Mocap N4)");
    case UdpStreamMode::VkrtV3: return QStringLiteral("线圈位姿 + 线圈IMU + 磁源IMU (VKRT v3)");
    case UdpStreamMode::VkrtV2: break;
    }
    return QStringLiteral("线圈位姿 + 磁源IMU (VKRT v2)");
}

} // namespace orv
