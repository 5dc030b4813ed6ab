// Test-only controls of the OpenVR test double: the scenario it plays
// (runtime present, init and interface errors, the devices and their poses)
// and the count of each call it received. The program never uses these.
#pragma once

#include <cstdint>

namespace orv::openvrdouble {

struct Device {
    int deviceClass = 0;            // 0 none, 1 headset, 3 generic tracker
    char serial[200] = {};          // copied without its NUL when it fills the buffer
    bool serialError = false;
    bool connected = true;          // IsTrackedDeviceConnected
    bool poseValid = true;
    bool poseConnected = true;
    int trackingResult = 200;
    float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

struct Scenario {
    bool runtimeInstalled = true;
    int initError = 0;
    const char* initErrorText = nullptr;   // null: no description
    int interfaceError = 0;
    bool nullInterface = false;
    Device devices[64];                    // by device index; class 0 = none
};

extern "C" {
using SetScenarioFn = void (*)(const Scenario*);
using CallCountFn = int (*)(const char* name);
}

} // namespace orv::openvrdouble
