// The widgets of one hand on the about dialog's hardware page: the hand's
// status line, the main board's values and one group per sensor node. Plain
// pointers into the dialog's widget tree (the dialog owns them). GUI thread.
#pragma once

#include <array>

class QGroupBox;
class QLabel;

namespace orv {

struct HardwareNodeLabels {
    QGroupBox* group = nullptr;
    QLabel* badge = nullptr;
    QLabel* softwareVersion = nullptr;
    QLabel* hardwareVersion = nullptr;
    QLabel* baseBoardVersion = nullptr;
    QLabel* serial = nullptr;
    QLabel* faultCode = nullptr;
};

struct HandHardwarePanel {
    QGroupBox* group = nullptr;
    QLabel* status = nullptr;
    QLabel* mainSoftwareVersion = nullptr;
    QLabel* mainHardwareVersion = nullptr;
    QLabel* mainBaseBoardVersion = nullptr;
    QLabel* handType = nullptr;
    QLabel* mainSerial = nullptr;
    QLabel* mainFaultCode = nullptr;
    // Thumb, index, middle, ring, little finger, forearm.
    std::array<HardwareNodeLabels, 6> nodes;
};

} // namespace orv
