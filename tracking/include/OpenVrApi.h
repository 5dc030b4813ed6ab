// The part of the OpenVR client library that the SteamVR tracker source
// uses: the five exports looked up by name, the system interface with the four
// calls made on it, and the pose record. Written from what the source needs,
// not taken from any SDK. Declarations only; GUI thread (as the source).
#pragma once

#include <cstdint>

namespace orv::openvr {

inline constexpr char kLibraryName[] = "libopenvr_api.so";
inline constexpr char kSystemInterface[] = "IVRSystem_022";
inline constexpr std::uint32_t kMaxDevices = 64;
inline constexpr int kClassGenericTracker = 3;
inline constexpr int kPropSerialNumber = 1002;
inline constexpr int kUniverseStanding = 1;
inline constexpr int kAppBackground = 3;
inline constexpr std::uint32_t kSerialBufferBytes = 128;

struct Matrix34 {
    float m[3][4];   // rotation in the left 3 x 3, translation (metres) in the last column
};

struct Vector3 {
    float v[3];
};

struct TrackedDevicePose {
    Matrix34 deviceToAbsolute;
    Vector3 velocity;          // not used
    Vector3 angularVelocity;   // not used
    int trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};

class IVRSystem {
public:
    virtual void GetDeviceToAbsoluteTrackingPose(int universe, float predictedSecondsFromNow,
                                                 TrackedDevicePose* poses, std::uint32_t count) = 0;
    virtual int GetTrackedDeviceClass(std::uint32_t index) = 0;
    virtual bool IsTrackedDeviceConnected(std::uint32_t index) = 0;
    // Returns the bytes needed including the NUL; *error non-zero on failure.
    virtual std::uint32_t GetStringTrackedDeviceProperty(std::uint32_t index, int property, char* buffer,
                                                         std::uint32_t bufferSize, int* error) = 0;

protected:
    ~IVRSystem() = default;
};

extern "C" {
using InitInternal2Fn = std::uint32_t (*)(int* error, int applicationType, const char* startupInfo);
using ShutdownInternalFn = void (*)();
using GetGenericInterfaceFn = void* (*)(const char* version, int* error);
using IsRuntimeInstalledFn = bool (*)();
using InitErrorDescriptionFn = const char* (*)(int error);
}

} // namespace orv::openvr
