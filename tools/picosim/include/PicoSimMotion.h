// The simulated headset's person: standing, turning and nodding the head,
// swinging the arms (always within reach), and pressing the controllers'
// buttons. Fills the 32 records of one datagram for a time. Pure; any thread.
#pragma once

namespace orv::picosim {

inline constexpr int kRecordFloats = 19;
inline constexpr int kMaxRecords = 32;

// t: seconds since start. records: 32 x 19 floats (30 joints, 2 controllers);
// floats 7..9 of the joints are left for the caller (velocity).
void poseAt(double t, float records[kMaxRecords][kRecordFloats]);

} // namespace orv::picosim
