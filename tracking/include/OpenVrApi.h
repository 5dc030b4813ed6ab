// The part of the OpenVR client library that the SteamVR tracker source
// uses: the exports looked up by name, the system interface as the plain
// function table the runtime hands out for "FnTable:IVRSystem_022" (all 28
// slots in the published order, so the four used land where the runtime
// has them), and the pose record. Written from the published layout, not
// taken from any SDK. Declarations only; GUI thread (as the source).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::openvr {

inline constexpr char kLibraryName[] = "libopenvr_api.so";
// A table of C function pointers without `this`: no C++ object layout of the
// runtime's to agree with, and nothing for a vtable check to trip over.
inline constexpr char kSystemInterface[] = "FnTable:IVRSystem_022";
inline constexpr std::uint32_t kMaxDevices = 64;
inline constexpr std::int32_t kClassGenericTracker = 3;
inline constexpr std::int32_t kPropSerialNumber = 1002;
inline constexpr std::int32_t kUniverseStanding = 1;
inline constexpr std::int32_t kAppBackground = 3;
inline constexpr std::uint32_t kSerialBufferBytes = 128;

struct Matrix34 {
    float m[3][4];   // rotation in the left 3 x 3, translation (metres) in the last column
};

struct Matrix44 {
    float m[4][4];
};

struct Vector3 {
    float v[3];
};

struct DistortionCoordinates {
    float rgb[3][2];
};

struct TrackedDevicePose {
    Matrix34 deviceToAbsolute;
    Vector3 velocity;          // not used
    Vector3 angularVelocity;   // not used
    std::int32_t trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};

static_assert(sizeof(Matrix34) == 48);
static_assert(sizeof(TrackedDevicePose) == 80 && alignof(TrackedDevicePose) == 4);
static_assert(offsetof(TrackedDevicePose, velocity) == 48);
static_assert(offsetof(TrackedDevicePose, angularVelocity) == 60);
static_assert(offsetof(TrackedDevicePose, trackingResult) == 72);
static_assert(offsetof(TrackedDevicePose, poseIsValid) == 76);
static_assert(offsetof(TrackedDevicePose, deviceIsConnected) == 77);

extern "C" {

// Slots 0 to 27 of IVRSystem_022, in order. Only 11, 19, 20 and 27 are called;
// the rest are declared so that those four sit at their offsets.
struct SystemFnTable {
    void (*GetRecommendedRenderTargetSize)(std::uint32_t* width, std::uint32_t* height);
    Matrix44 (*GetProjectionMatrix)(std::int32_t eye, float nearZ, float farZ);
    void (*GetProjectionRaw)(std::int32_t eye, float* left, float* right, float* top, float* bottom);
    bool (*ComputeDistortion)(std::int32_t eye, float u, float v, DistortionCoordinates* out);
    Matrix34 (*GetEyeToHeadTransform)(std::int32_t eye);
    bool (*GetTimeSinceLastVsync)(float* seconds, std::uint64_t* frameCounter);
    std::int32_t (*GetD3D9AdapterIndex)();
    void (*GetDXGIOutputInfo)(std::int32_t* adapterIndex);
    void (*GetOutputDevice)(std::uint64_t* device, std::int32_t textureType, void* instance);
    bool (*IsDisplayOnDesktop)();
    bool (*SetDisplayVisibility)(bool visible);
    void (*GetDeviceToAbsoluteTrackingPose)(std::int32_t universe, float predictedSecondsFromNow,
                                            TrackedDevicePose* poses, std::uint32_t count);
    Matrix34 (*GetSeatedZeroPoseToStandingAbsoluteTrackingPose)();
    Matrix34 (*GetRawZeroPoseToStandingAbsoluteTrackingPose)();
    std::uint32_t (*GetSortedTrackedDeviceIndicesOfClass)(std::int32_t deviceClass, std::uint32_t* indices,
                                                          std::uint32_t count, std::uint32_t relativeTo);
    std::int32_t (*GetTrackedDeviceActivityLevel)(std::uint32_t index);
    void (*ApplyTransform)(TrackedDevicePose* out, const TrackedDevicePose* in, const Matrix34* transform);
    std::uint32_t (*GetTrackedDeviceIndexForControllerRole)(std::int32_t role);
    std::int32_t (*GetControllerRoleForTrackedDeviceIndex)(std::uint32_t index);
    std::int32_t (*GetTrackedDeviceClass)(std::uint32_t index);
    bool (*IsTrackedDeviceConnected)(std::uint32_t index);
    bool (*GetBoolTrackedDeviceProperty)(std::uint32_t index, std::int32_t property, std::int32_t* error);
    float (*GetFloatTrackedDeviceProperty)(std::uint32_t index, std::int32_t property, std::int32_t* error);
    std::int32_t (*GetInt32TrackedDeviceProperty)(std::uint32_t index, std::int32_t property, std::int32_t* error);
    std::uint64_t (*GetUint64TrackedDeviceProperty)(std::uint32_t index, std::int32_t property, std::int32_t* error);
    Matrix34 (*GetMatrix34TrackedDeviceProperty)(std::uint32_t index, std::int32_t property, std::int32_t* error);
    std::uint32_t (*GetArrayTrackedDeviceProperty)(std::uint32_t index, std::int32_t property, std::uint32_t typeTag,
                                                   void* buffer, std::uint32_t bufferSize, std::int32_t* error);
    // Returns the bytes needed including the NUL; *error non-zero on failure.
    std::uint32_t (*GetStringTrackedDeviceProperty)(std::uint32_t index, std::int32_t property, char* buffer,
                                                    std::uint32_t bufferSize, std::int32_t* error);
};

using InitInternal2Fn = std::uint32_t (*)(std::int32_t* error, std::int32_t applicationType, const char* startupInfo);
using ShutdownInternalFn = void (*)();
using GetGenericInterfaceFn = void* (*)(const char* version, std::int32_t* error);
using IsRuntimeInstalledFn = bool (*)();
using InitErrorDescriptionFn = const char* (*)(std::int32_t error);
}

inline constexpr std::size_t kSlot = sizeof(void*);
static_assert(sizeof(SystemFnTable) == 28 * kSlot);
static_assert(offsetof(SystemFnTable, GetDeviceToAbsoluteTrackingPose) == 11 * kSlot);
static_assert(offsetof(SystemFnTable, GetTrackedDeviceClass) == 19 * kSlot);
static_assert(offsetof(SystemFnTable, IsTrackedDeviceConnected) == 20 * kSlot);
static_assert(offsetof(SystemFnTable, GetStringTrackedDeviceProperty) == 27 * kSlot);

} // namespace orv::openvr
