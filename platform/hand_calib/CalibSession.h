// The state behind one calibration handle: the text being calibrated, its
// geometry, the points gathered from the takes and the fitted lengths. Stage
// calls run on the solver thread; the four-finger and thumb stages may run at
// once on two threads (they fit different fingers); cancel comes from any thread.
#pragma once

#include "BoneFit.h"
#include "HandModel.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::handcalib {

class CalibSession {
public:
    CalibSession(bool isRight, std::string text, const orv::handmodel::HandGeometry& geometry);

    int setCoilShift(const double shiftMm[15]);
    int stage12(const char* openPath, const char* fistPath, double openPrefix, double fistPrefix);
    int coilRot(const char* repeatedPath, double prefix);
    int stage3(const char* repeatedPath, double prefix);
    int stage4(const char* thumbPath, double prefix);
    int stage5(const char* const paths[4], double prefix);
    int useCompletedProfile();
    int finalize();

    const char* resultText();
    const char* lastError();
    void setError(const std::string& text);
    void cancel() { m_cancel.store(true); }
    bool cancelled() const { return m_cancel.load(); }
    const std::atomic<bool>& cancelFlag() const { return m_cancel; }

private:
    int readPoints(const char* path, const char* gesture, double prefix, std::vector<FingerPoint> out[5]);
    int fitFingers(const int* fingers, int count);

    const bool m_right;
    const std::string m_text;
    const orv::handmodel::HandGeometry m_geometry;
    std::atomic<bool> m_cancel{false};

    std::mutex m_mutex; // everything below
    std::vector<FingerPoint> m_open[5], m_fist[5], m_repeated[5], m_thumb[5];
    bool m_haveStage12 = false;
    bool m_haveCoilShift = false;
    double m_coilShiftMm[5][3] = {}; // see hand_calib_set_coil_shift
    bool m_completed = false;
    double m_length[5][3] = {};   // metres
    double m_mount[5][2] = {};    // coil mount errors found (m), see FitResult
    double m_mountAcross[5] = {}; // and across the finger (m)
    double m_coupling[5] = {};    // distal couplings found (0: none)
    double m_baseShift[5][3] = {}; // finger base shifts found, wrist frame of the right-hand model (m)
    unsigned m_solved = 0;        // bit per finger
    std::string m_result;
    std::string m_error;
    std::map<std::thread::id, std::string> m_threadErrors; // the four-finger and thumb stages run at once
    std::string m_errorCopy;
};

} // namespace orv::handcalib
