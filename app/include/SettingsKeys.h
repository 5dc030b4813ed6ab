// The keys of the program's settings and the defaults read with them, for the
// controller, its start-up reads and the windows that write a setting of
// their own: every name the settings file holds is here once. Constants only;
// any thread.
#pragma once

#include "UdpDatagrams.h"

namespace orv {

namespace key {
inline constexpr char kLeftPort[] = "connection/left_port";
inline constexpr char kRightPort[] = "connection/right_port";
inline constexpr char kHandTopology[] = "connection/hand_topology";
inline constexpr char kHandModeLegacy[] = "connection/hand_mode";
inline constexpr char kBaudRate[] = "connection/baud_rate";
inline constexpr char kPage[] = "view/page";
inline constexpr char kRawStyle[] = "view/raw_style";
inline constexpr char kHandStyle[] = "view/hand_style";
inline constexpr char kLight[] = "view/light";
inline constexpr char kForearmFilter[] = "view/forearm_filter";
inline constexpr char kBodyFilter[] = "view/body_filter";
inline constexpr char kEnableZupt[] = "solver/enable_zupt";
inline constexpr char kEnablePureMag[] = "solver/enable_pure_mag";
inline constexpr char kAhrsFollow[] = "ahrs/follow";
inline constexpr char kAhrsRoll[] = "ahrs/roll_offset_deg";
inline constexpr char kAhrsPitch[] = "ahrs/pitch_offset_deg";
inline constexpr char kAhrsYaw[] = "ahrs/yaw_offset_deg";
inline constexpr char kLastUser[] = "user/last_name";
inline constexpr char kUdpMode[] = "output/udp_mode";
inline constexpr char kUdpTargetIp[] = "output/udp_target_ip";
inline constexpr char kUdpTargetPort[] = "output/udp_target_port";
inline constexpr char kStorageDirectory[] = "output/storage_directory";   // default: the data root
inline constexpr char kRecordFileFormat[] = "output/record_file_format";
// Older versions stored these; they are removed when the output group is read.
inline constexpr char kExportCoordFrameLegacy[] = "output/export_coord_frame";
inline constexpr char kUdpSendHzLegacy[] = "output/udp_send_hz";
inline constexpr char kShowCalibGuide[] = "calib/showGuide";
inline constexpr char kDeveloperPassword[] = "developer/password";
} // namespace key

// Defaults of the values above where nothing is stored.
inline constexpr int kDefaultBaudRate = 921600;
inline constexpr int kDefaultUdpMode = int(UdpStreamMode::VkrtV2);
inline constexpr char kDefaultUdpTargetIp[] = "127.0.0.1";
inline constexpr int kDefaultUdpTargetPort = kDefaultUdpPort;
inline constexpr int kDefaultSendHz = 120;           // not stored: every start sends at this rate
inline constexpr bool kDefaultShowCalibGuide = true;
inline constexpr char kDefaultPage[] = "glb";
inline constexpr char kDefaultRawStyle[] = "sensor";
inline constexpr char kDefaultHandStyle[] = "debug";
inline constexpr char kDefaultLight[] = "lit";
inline constexpr char kDefaultFilterLevel[] = "medium";
inline constexpr bool kDefaultEnableZupt = true;
inline constexpr bool kDefaultEnablePureMag = false;
inline constexpr bool kDefaultAhrsFollow = false;

} // namespace orv
