// One hand's input to the body IK: 22 forearm-relative poses (position in
// metres, rotation w, x, y, z) built from the hand's IK skeleton and forearm
// pose, in the record order the body solver expects. Pure; any thread.
#pragma once

namespace orv {

// joints: 21 skeleton joints as x, y, z, qw, qx, qy, qz; forearm likewise.
// hand 1 turns the result half a turn about z (the solver's right-hand frame).
void buildBodyHandInput(int hand, const float joints[21][7], const float forearm[7], float out[22][7]);

} // namespace orv
