// A stand-in for the OpenVR client library, built only for the tests and
// placed outside the program's folder: it plays the scenario the test sets
// and counts each call. Built twice, once without VR_GetGenericInterface.
#include "OpenVrApi.h"
#include "OpenVrDoubleControl.h"

#include <cstring>
#include <map>
#include <string>

using namespace orv;

namespace {

openvrdouble::Scenario g_scenario;
std::map<std::string, int> g_calls;

class System final : public openvr::IVRSystem {
public:
    void GetDeviceToAbsoluteTrackingPose(int, float, openvr::TrackedDevicePose* poses, std::uint32_t count) override
    {
        ++g_calls["GetDeviceToAbsoluteTrackingPose"];
        for (std::uint32_t i = 0; i < count && i < 64; ++i) {
            const openvrdouble::Device& d = g_scenario.devices[i];
            openvr::TrackedDevicePose p{};
            std::memcpy(p.deviceToAbsolute.m, d.m, sizeof(d.m));
            p.trackingResult = d.trackingResult;
            p.poseIsValid = d.poseValid;
            p.deviceIsConnected = d.poseConnected;
            poses[i] = p;
        }
    }
    int GetTrackedDeviceClass(std::uint32_t index) override
    {
        ++g_calls["GetTrackedDeviceClass"];
        return index < 64 ? g_scenario.devices[index].deviceClass : 0;
    }
    bool IsTrackedDeviceConnected(std::uint32_t index) override
    {
        ++g_calls["IsTrackedDeviceConnected"];
        return index < 64 && g_scenario.devices[index].connected;
    }
    std::uint32_t GetStringTrackedDeviceProperty(std::uint32_t index, int property, char* buffer, std::uint32_t size,
                                                 int* error) override
    {
        ++g_calls["GetStringTrackedDeviceProperty"];
        const openvrdouble::Device& d = g_scenario.devices[index];
        if (property != openvr::kPropSerialNumber || d.serialError) {
            *error = 1;
            return 0;
        }
        *error = 0;
        const std::size_t n = std::strlen(d.serial);
        std::memcpy(buffer, d.serial, n < size ? n + 1 : size);   // no NUL when it does not fit
        return std::uint32_t(n + 1);
    }
};

System g_system;

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void orvtest_openvr_set_scenario(const openvrdouble::Scenario* s)
{
    g_scenario = *s;
    g_calls.clear();
}

EXPORT int orvtest_openvr_calls(const char* name)
{
    return g_calls[name];
}

EXPORT bool VR_IsRuntimeInstalled()
{
    ++g_calls["VR_IsRuntimeInstalled"];
    return g_scenario.runtimeInstalled;
}

EXPORT std::uint32_t VR_InitInternal2(int* error, int applicationType, const char*)
{
    ++g_calls["VR_InitInternal2"];
    *error = applicationType == openvr::kAppBackground ? g_scenario.initError : 999;
    return 1;
}

EXPORT void VR_ShutdownInternal()
{
    ++g_calls["VR_ShutdownInternal"];
}

EXPORT const char* VR_GetVRInitErrorAsEnglishDescription(int)
{
    return g_scenario.initErrorText;
}

#ifndef ORV_DOUBLE_WITHOUT_GENERIC_INTERFACE
EXPORT void* VR_GetGenericInterface(const char* version, int* error)
{
    ++g_calls["VR_GetGenericInterface"];
    if (std::strcmp(version, openvr::kSystemInterface) != 0) {
        *error = 108;
        return nullptr;
    }
    *error = g_scenario.interfaceError;
    return g_scenario.nullInterface ? nullptr : static_cast<openvr::IVRSystem*>(&g_system);
}
#endif
