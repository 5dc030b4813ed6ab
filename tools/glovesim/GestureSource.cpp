#include "GestureSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::glovesim {
namespace {

namespace hm = orv::handmodel;

constexpr double kTwoPi = 2 * std::numbers::pi;

// The target finger's bend in a pinch: the tip comes towards the thumb.
constexpr hm::FingerAngles kPinchFinger{0.0, 0.75, 0.85};

double distance(const hm::Pose& a, const hm::Pose& b)
{
    const double d[3] = {a.p[0] - b.p[0], a.p[1] - b.p[1], a.p[2] - b.p[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Thumb and finger angles that bring the two tips together (coordinate search
// inside the joint limits, from a light bend of the finger; once per pinch cue).
void pinchPose(const SimHand& h, int finger, hm::FingerAngles* thumb, hm::FingerAngles* target)
{
    hm::FingerAngles a[2] = {{0.2, 0.3, 0.4}, kPinchFinger};
    auto err = [&](const hm::FingerAngles x[2]) {
        return distance(h.contactPoint(0, h.finger(0, hm::clampToLimits(0, x[0]))),
                        h.contactPoint(finger, h.finger(finger, hm::clampToLimits(finger, x[1]))));
    };
    double best = err(a);
    double step = 0.2;
    while (step > 1e-4) {
        bool moved = false;
        for (int k = 0; k < 5; ++k) {
            for (double sign : {1.0, -1.0}) {
                hm::FingerAngles t[2] = {a[0], a[1]};
                double* v = k == 0 ? &t[0].abduction : k == 1 ? &t[0].baseFlex : k == 2 ? &t[0].middleFlex
                          : k == 3 ? &t[1].baseFlex : &t[1].middleFlex;
                *v += sign * step;
                t[0] = hm::clampToLimits(0, t[0]);
                t[1] = hm::clampToLimits(finger, t[1]);
                const double e = err(t);
                if (e < best) {
                    best = e;
                    a[0] = t[0];
                    a[1] = t[1];
                    moved = true;
                }
            }
        }
        if (!moved)
            step *= 0.5;
    }
    *thumb = a[0];
    *target = a[1];
}

// How far (radians of its cycle) a finger's middle joint leads its base joint
// in a repeated gesture: 0.3-0.8, the finger's own, drawn from the hand's seed.
double jointLead(std::uint64_t seed, int finger)
{
    std::uint64_t x = (seed + 1) * 0x9E3779B97F4A7C15ull + std::uint64_t(finger) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return 0.3 + 0.5 * double(x >> 11) / double(1ull << 53);
}

// A grip that closes the middle joint a little ahead of the base joint, as a
// real fist does (so each sample shows another shape of the finger).
void grip(double g, hm::FingerAngles* a)
{
    a->abduction = 0;
    a->baseFlex = 1.20 * g;
    a->middleFlex = 1.30 * g * (1.5 - 0.5 * g);
}

} // namespace

std::optional<Gesture> gestureFromName(std::string_view n)
{
    if (n == "free" || n == "none")
        return Gesture::Free;
    if (n == "open")
        return Gesture::Open;
    if (n == "fist")
        return Gesture::Fist;
    if (n == "repeated_fist")
        return Gesture::RepeatedFist;
    if (n == "thumb")
        return Gesture::Thumb;
    if (n == "pinch_index")
        return Gesture::PinchIndex;
    if (n == "pinch_middle")
        return Gesture::PinchMiddle;
    if (n == "pinch_ring")
        return Gesture::PinchRing;
    if (n == "pinch_pinky")
        return Gesture::PinchPinky;
    return std::nullopt;
}

std::optional<Gesture> gestureForStep(std::string_view s)
{
    if (s == "open_static")
        return Gesture::Open;
    if (s == "fist_static")
        return Gesture::Fist;
    if (s == "repeated_fist")
        return Gesture::RepeatedFist;
    if (s == "thumb_motion")
        return Gesture::Thumb;
    if (s.starts_with("pinch_thumb_"))
        return gestureFromName(std::string("pinch_") + std::string(s.substr(12)));
    return std::nullopt;
}

void GestureSource::cue(Gesture gesture)
{
    std::lock_guard lock(m_mutex);
    m_gesture = gesture;
    m_started = false;
}

Gesture GestureSource::current() const
{
    std::lock_guard lock(m_mutex);
    return m_gesture;
}

bool GestureSource::anglesAt(double t, const hm::HandGeometry& g, hm::FingerAngles out[hm::kFingers]) const
{
    return anglesAt(t, modelSimHand(g), out);
}

bool GestureSource::anglesAt(double t, const SimHand& g, hm::FingerAngles out[hm::kFingers]) const
{
    std::lock_guard lock(m_mutex);
    if (m_gesture == Gesture::Free)
        return false;
    if (!m_started) {
        m_started = true;
        m_startT = t;
        m_pinchFinger = 0;
    }
    const double s = t - m_startT;
    const hm::FingerAngles thumbRelaxed{0.30, 0.10, 0.15};
    for (int f = 0; f < hm::kFingers; ++f)
        out[f] = f == 0 ? thumbRelaxed : hm::FingerAngles{};
    switch (m_gesture) {
    case Gesture::Free:
        break;
    case Gesture::Open:
        // The reference open hand the sensor runtime checks the flat hand against.
        for (int f = 0; f < hm::kFingers; ++f)
            out[f] = hm::openHandAngles(f);
        break;
    case Gesture::Fist:
        for (int f = 1; f < hm::kFingers; ++f)
            grip(1.0, &out[f]);
        break;
    case Gesture::RepeatedFist: {
        // From the held fist: open and close every 1.6 s. A hand of its own
        // does not move its joints in lockstep: each finger's middle joint
        // leads its base joint by a beat of its own, and opening fans it out.
        for (int f = 1; f < hm::kFingers; ++f) {
            const double lead = g.independentFingers ? jointLead(g.motionSeed, f) : 0.0;
            const double closed = 0.5 + 0.5 * std::cos(kTwoPi * s / 1.6 - lead / 2);
            grip(closed, &out[f]);
            if (g.independentFingers) {
                const double middle = 0.5 + 0.5 * std::cos(kTwoPi * s / 1.6 + lead / 2);
                out[f].middleFlex = 1.30 * middle * (1.5 - 0.5 * middle);
                out[f].abduction = hm::openHandAngles(f).abduction * (1 - closed);
            }
        }
        break;
    }
    case Gesture::Thumb: {
        const double lead = g.independentFingers ? jointLead(g.motionSeed, 0) : 0.0;
        const double bend = 0.5 - 0.5 * std::cos(kTwoPi * s / 1.4 - lead / 2);
        const double middle = 0.5 - 0.5 * std::cos(kTwoPi * s / 1.4 + lead / 2);
        out[0].abduction = 0.10 + 0.25 * (1 - bend);
        out[0].baseFlex = 0.80 * bend;
        out[0].middleFlex = 1.45 * middle * (1.5 - 0.5 * middle);
        break;
    }
    case Gesture::PinchIndex:
    case Gesture::PinchMiddle:
    case Gesture::PinchRing:
    case Gesture::PinchPinky: {
        const int finger = 1 + int(m_gesture) - int(Gesture::PinchIndex);
        if (m_pinchFinger != finger) {
            pinchPose(g, finger, &m_pinchThumb, &m_pinchTarget);
            m_pinchFinger = finger;
        }
        out[0] = m_pinchThumb;
        out[finger] = m_pinchTarget;
        break;
    }
    }
    return true;
}

} // namespace orv::glovesim
