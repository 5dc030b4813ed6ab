// A stand-in for the OpenVR client library, built only for the tests and
// placed outside the program's folder: it plays the scenario the test sets
// and counts each call. Built twice, once without VR_GetGenericInterface.
// The system interface is laid out here from the published slot order and
// record offsets, never from the program's own declaration, so that a call
// through a wrong slot or a wrong record layout shows up in the test: all 28
// slots are distinct functions, and the 24 the program has no business with
// count a wrong call. Served both as "IVRSystem_022" (an object whose first
// word points at the slots, `this` first) and as "FnTable:IVRSystem_022"
// (the plain table, no `this`).
#include "OpenVrDoubleControl.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

using orv::openvrdouble::Device;
using orv::openvrdouble::Scenario;

// Published values.
constexpr int kSlotCount = 28;
constexpr int kSlotPoses = 11;
constexpr int kSlotClass = 19;
constexpr int kSlotConnected = 20;
constexpr int kSlotStringProperty = 27;
constexpr std::int32_t kUniverseStanding = 1;
constexpr std::int32_t kAppBackground = 3;
constexpr std::int32_t kPropSerialNumber = 1002;
constexpr std::uint32_t kMaxDevices = 64;
// TrackedDevicePose: 3 x 4 floats, two 3-float vectors, int32 result, two bools, padded to 80.
constexpr std::size_t kPoseBytes = 80;
constexpr std::size_t kPoseResultAt = 72;
constexpr std::size_t kPoseValidAt = 76;
constexpr std::size_t kPoseConnectedAt = 77;

Scenario g_scenario;
std::map<std::string, int> g_calls;

void count(const std::string& name) { ++g_calls[name]; }

void wrongCall(const std::string& what)
{
    count("wrong call");
    count(what);
}

// --- the four slots the tracker source uses ---

void poses(std::int32_t universe, float predicted, void* out, std::uint32_t n)
{
    count("GetDeviceToAbsoluteTrackingPose");
    if (universe != kUniverseStanding || predicted != 0.f || n != kMaxDevices)
        wrongCall("GetDeviceToAbsoluteTrackingPose arguments");
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::uint32_t i = 0; i < n && i < kMaxDevices; ++i) {
        const Device& d = g_scenario.devices[i];
        unsigned char* p = bytes + i * kPoseBytes;
        std::memset(p, 0, kPoseBytes);
        std::memcpy(p, d.m, sizeof d.m);
        std::memcpy(p + kPoseResultAt, &d.trackingResult, 4);
        p[kPoseValidAt] = d.poseValid ? 1 : 0;
        p[kPoseConnectedAt] = d.poseConnected ? 1 : 0;
    }
}

std::int32_t deviceClass(std::uint32_t index)
{
    count("GetTrackedDeviceClass");
    return index < kMaxDevices ? g_scenario.devices[index].deviceClass : 0;
}

bool connected(std::uint32_t index)
{
    count("IsTrackedDeviceConnected");
    return index < kMaxDevices && g_scenario.devices[index].connected;
}

std::uint32_t stringProperty(std::uint32_t index, std::int32_t property, char* buffer, std::uint32_t size,
                             std::int32_t* error)
{
    count("GetStringTrackedDeviceProperty");
    if (index >= kMaxDevices || property != kPropSerialNumber) {
        wrongCall("GetStringTrackedDeviceProperty arguments");
        *error = 1;
        return 0;
    }
    const Device& d = g_scenario.devices[index];
    if (d.serialError) {
        *error = 1;
        return 0;
    }
    *error = 0;
    const std::size_t n = std::strlen(d.serial);
    std::memcpy(buffer, d.serial, n < size ? n + 1 : size);   // no NUL when it does not fit
    return std::uint32_t(n + 1);
}

// --- the two forms of the table ---

struct Object {
    const std::uintptr_t* slots;   // what a C++ caller reads as its vtable pointer
};
Object g_object;

bool isObject(const void* self)
{
    if (self == &g_object)
        return true;
    wrongCall("wrong this");
    return false;
}

void posesOf(void* self, std::int32_t universe, float predicted, void* out, std::uint32_t n)
{
    if (isObject(self))
        poses(universe, predicted, out, n);
}
std::int32_t deviceClassOf(void* self, std::uint32_t index) { return isObject(self) ? deviceClass(index) : 0; }
bool connectedOf(void* self, std::uint32_t index) { return isObject(self) && connected(index); }
std::uint32_t stringPropertyOf(void* self, std::uint32_t index, std::int32_t property, char* buffer,
                               std::uint32_t size, std::int32_t* error)
{
    if (isObject(self))
        return stringProperty(index, property, buffer, size, error);
    *error = 1;
    return 0;
}

// A slot nobody should call: it touches nothing it was passed and returns 0.
template <int Slot>
std::uint64_t unused()
{
    wrongCall("slot " + std::to_string(Slot));
    return 0;
}

template <typename Fn>
std::uintptr_t word(Fn fn)
{
    return reinterpret_cast<std::uintptr_t>(fn);
}

template <int... Slot>
void fillUnused(std::uintptr_t* slots, std::integer_sequence<int, Slot...>)
{
    ((slots[Slot] = word(&unused<Slot>)), ...);
}

struct Tables {
    std::uintptr_t plain[kSlotCount] = {};
    // Offset to top and type information precede the slots of a C++ object.
    std::uintptr_t object[2 + kSlotCount] = {};

    Tables()
    {
        fillUnused(plain, std::make_integer_sequence<int, kSlotCount>{});
        std::uintptr_t* members = object + 2;
        fillUnused(members, std::make_integer_sequence<int, kSlotCount>{});
        plain[kSlotPoses] = word(&poses);
        plain[kSlotClass] = word(&deviceClass);
        plain[kSlotConnected] = word(&connected);
        plain[kSlotStringProperty] = word(&stringProperty);
        members[kSlotPoses] = word(&posesOf);
        members[kSlotClass] = word(&deviceClassOf);
        members[kSlotConnected] = word(&connectedOf);
        members[kSlotStringProperty] = word(&stringPropertyOf);
        g_object.slots = members;
    }
};
Tables g_tables;

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void orvtest_openvr_set_scenario(const Scenario* s)
{
    g_scenario = *s;
    g_calls.clear();
}

EXPORT int orvtest_openvr_calls(const char* name)
{
    const auto it = g_calls.find(name);
    return it == g_calls.end() ? 0 : it->second;
}

EXPORT bool VR_IsRuntimeInstalled()
{
    count("VR_IsRuntimeInstalled");
    return g_scenario.runtimeInstalled;
}

EXPORT std::uint32_t VR_InitInternal2(std::int32_t* error, std::int32_t applicationType, const char*)
{
    count("VR_InitInternal2");
    *error = applicationType == kAppBackground ? g_scenario.initError : 999;
    return 1;
}

EXPORT void VR_ShutdownInternal()
{
    count("VR_ShutdownInternal");
}

EXPORT const char* VR_GetVRInitErrorAsEnglishDescription(std::int32_t)
{
    return g_scenario.initErrorText;
}

#ifndef ORV_DOUBLE_WITHOUT_GENERIC_INTERFACE
EXPORT void* VR_GetGenericInterface(const char* version, std::int32_t* error)
{
    count("VR_GetGenericInterface");
    void* found = nullptr;
    if (std::strcmp(version, "FnTable:IVRSystem_022") == 0)
        found = g_tables.plain;
    else if (std::strcmp(version, "IVRSystem_022") == 0)
        found = &g_object;
    if (!found) {
        *error = 108;
        return nullptr;
    }
    *error = g_scenario.interfaceError;
    return g_scenario.nullInterface ? nullptr : found;
}
#endif
