// Calibration gestures the simulated glove performs on cue: a flat hand, a
// fist, repeated fists, thumb flexion and the four thumb-to-finger pinches.
// cue() may come from any thread (a test, the control FIFO); the motion reads
// the finger angles of the current gesture on the engine's thread.
#pragma once

#include "HandModel.h"
#include "SimHand.h"

#include <mutex>
#include <optional>
#include <string_view>

namespace orv::glovesim {

enum class Gesture { Free, Open, Fist, RepeatedFist, Thumb, PinchIndex, PinchMiddle, PinchRing, PinchPinky };

// "free", "open", "fist", "repeated_fist", "thumb", "pinch_index" … "pinch_pinky".
std::optional<Gesture> gestureFromName(std::string_view name);
// The gesture a calibration step of that name asks for ("open_static" -> Open …).
std::optional<Gesture> gestureForStep(std::string_view stepName);

class GestureSource {
public:
    // The gesture starts at the next sample; Free gives the hand back to its
    // own open-close-turn motion.
    void cue(Gesture gesture);
    Gesture current() const;

    // Finger angles of the current gesture at engine time t (seconds) for the
    // hand geometry; false for Free.
    bool anglesAt(double t, const orv::handmodel::HandGeometry& geometry,
                  orv::handmodel::FingerAngles out[orv::handmodel::kFingers]) const;
    // Same for a hand of its own: its pinches bring the pads together.
    bool anglesAt(double t, const SimHand& hand, orv::handmodel::FingerAngles out[orv::handmodel::kFingers]) const;

private:
    mutable std::mutex m_mutex;
    Gesture m_gesture = Gesture::Free;
    mutable bool m_started = false;
    mutable double m_startT = 0;
    mutable int m_pinchFinger = 0;                       // finger of the cached thumb pose
    mutable orv::handmodel::FingerAngles m_pinchThumb;   // thumb and finger angles whose tips meet
    mutable orv::handmodel::FingerAngles m_pinchTarget;
};

} // namespace orv::glovesim
