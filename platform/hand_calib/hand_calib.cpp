// The hand_calib_* entry points: the handle table, the guarded stage calls,
// cancel from any thread and the test controls.
#include "hand_calib.h"

#include "BuildStamp.h"
#include "CalibSession.h"
#include "HandModel.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using orv::handcalib::CalibSession;
namespace hm = orv::handmodel;

// Guards the three table variables below. No stage runs under it, so a cancel from another thread
// can look its session up while a solve is busy.
std::mutex g_tableMutex;
std::map<hand_calib_handle, std::shared_ptr<CalibSession>> g_sessions;
// Starts at 1 and only counts up: 0 stays free for "none", and the number of a destroyed session
// is not given out again.
hand_calib_handle g_nextHandle = 1;
// The reason a creation failed, kept here because no session exists to hold it.
std::string g_globalError;

// Hands out a shared_ptr by value, so the session outlives a hand_calib_destroy that removes it
// from the table while a stage still works on it.
std::shared_ptr<CalibSession> find(hand_calib_handle h)
{
    std::lock_guard lock(g_tableMutex);
    const auto it = g_sessions.find(h);
    return it == g_sessions.end() ? nullptr : it->second;
}

// --- test controls -----------------------------------------------------------

struct TestControls {
    std::string stage;     // stage name or "all"; empty: none
    int delayMs = 0;
    int code = 0;
    std::string throwKind; // "std" or "other"
    std::string error;     // "null" or "empty": what hand_calib_last_error gives
    std::string result;    // "empty" or "bad"
};

std::mutex g_testMutex;
bool g_testSet = false;
std::string g_testSpec;

// Splits at commas, then at the first '='. Items without '=' and unknown keys are skipped, and a
// repeated key keeps its last value. "stage=stage3,delay_ms=200" gives stage "stage3" and delayMs
// 200.
TestControls parseControls(const std::string& spec)
{
    TestControls c;
    std::size_t p = 0;
    while (p < spec.size()) {
        std::size_t e = spec.find(',', p);
        if (e == std::string::npos)
            e = spec.size();
        const std::string item = spec.substr(p, e - p);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) {
            const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
            if (k == "stage")
                c.stage = v;
            else if (k == "delay_ms")
                c.delayMs = std::atoi(v.c_str());
            else if (k == "code")
                c.code = std::atoi(v.c_str());
            else if (k == "throw")
                c.throwKind = v;
            else if (k == "error")
                c.error = v;
            else if (k == "result")
                c.result = v;
        }
        // Steps over the comma. After the last item e is spec.size(), so p lands one past it and
        // the loop ends.
        p = e + 1;
    }
    return c;
}

// Only hand_calib_test_setup sets them: nothing in the environment reaches a
// user's calibration.
TestControls controls()
{
    // The spec is parsed on each call and returned as a copy, so g_testMutex is not held through
    // an injected delay.
    std::lock_guard lock(g_testMutex);
    return g_testSet ? parseControls(g_testSpec) : TestControls{};
}

// Runs the injected delay (ended early by a cancel), throw and code of a stage.
int injected(const char* stage, CalibSession& s)
{
    const TestControls c = controls();
    // Both sides are wrapped in "+" so that only whole names match: "+stage3+" is found in
    // "+stage12+stage3+", while a spec of "stage1" does not hit stage12.
    if (c.stage.empty() || (c.stage != "all" && ("+" + c.stage + "+").find("+" + std::string(stage) + "+") == std::string::npos))
        return 0;
    // Sleeps in slices of 2 ms to notice a cancel early: a delay of 200 takes 100 slices, one of 5
    // takes three.
    for (int waited = 0; waited < c.delayMs; waited += 2) {
        if (s.cancelled())
            return HAND_CALIB_CANCELLED;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Sees a cancel that came during the last slice; it wins over the throw and the code.
    if (s.cancelled())
        return HAND_CALIB_CANCELLED;
    if (c.throwKind == "std")
        throw std::runtime_error("测试注入异常");
    if (c.throwKind == "other")
        throw 42;
    if (c.code != 0) {
        // Set before returning, so hand_calib_last_error has a text to go with the injected code.
        s.setError("测试注入错误");
        return c.code;
    }
    return 0;
}

// The common path of the feed, use_completed and finalize calls: look up the handle, refuse if
// already cancelled, apply the test controls, then run fn. The local shared_ptr keeps the session
// alive until fn returns.
template <typename Fn>
int stageCall(hand_calib_handle h, const char* stage, Fn&& fn)
{
    const auto s = find(h);
    if (!s)
        return HAND_CALIB_ERR_HANDLE;
    if (s->cancelled())
        return HAND_CALIB_CANCELLED;
    if (int rc = injected(stage, *s))
        return rc;
    const int rc = fn(*s);
    // A stage that fails once a cancel is set reports the cancel instead of its own code. One that
    // still finished with 0 keeps its success, and the next stage call returns
    // HAND_CALIB_CANCELLED.
    return s->cancelled() && rc != 0 ? HAND_CALIB_CANCELLED : rc;
}

// Both texts are built once, on the first call, and never change afterwards, so pointers into them
// stay valid while the program runs.
const std::string& seedText(bool right)
{
    static const std::string left = hm::defaultCalibrationText(false);
    static const std::string rightText = hm::defaultCalibrationText(true);
    return right ? rightText : left;
}

// Matches exactly and with case: null, "" or "Right" give false and leave *right untouched.
bool sideOf(const char* side, bool* right)
{
    if (!side)
        return false;
    if (std::strcmp(side, "right") == 0)
        *right = true;
    else if (std::strcmp(side, "left") == 0)
        *right = false;
    else
        return false;
    return true;
}

} // namespace

extern "C" {

const char* hand_calib_version(void) { return "1.2.0"; }

const char* hand_calib_build_time(void)
{
    static constexpr orv::buildstamp::Stamp kBuilt = orv::buildstamp::isoStamp(__DATE__, __TIME__);
    return kBuilt.data();
}

const char* hand_calib_embedded_seed_toml(const char* side)
{
    bool right = true;
    if (!sideOf(side, &right))
        return nullptr;
    return seedText(right).c_str();
}

const char* hand_calib_embedded_vkrt_json(void)
{
    // The factory axis map of the glove, the same as the hand IK's.
    return "{\"source_hw_to_model\":[[0,-1,0],[1,0,0],[0,0,1]],"
           "\"coil_body_hw_to_model\":[[1,0,0],[0,-1,0],[0,0,-1]]}";
}

hand_calib_handle hand_calib_create_from_text(const char* side, const char* calibToml, const char* vkrtJson,
                                              const char* /*options*/)
{
    bool right = true;
    if (!sideOf(side, &right) || !calibToml || !*calibToml || !vkrtJson || !*vkrtJson) {
        std::lock_guard lock(g_tableMutex);
        g_globalError = "参数无效";
        return 0;
    }
    // Compared as a whole, unlike in injected(): "all" or "create+stage3" does not make creation
    // fail.
    if (controls().stage == "create")
        return 0;
    hm::HandGeometry g;
    std::string error;
    if (!hm::geometryFromCalibrationText(calibToml, right, &g, &error)) {
        std::lock_guard lock(g_tableMutex);
        g_globalError = "标定文本无效：" + error;
        return 0;
    }
    // The parsing and the session's construction happen before the lock is taken, so other handles
    // wait only for the insertion.
    auto session = std::make_shared<CalibSession>(right, std::string(calibToml), g);
    std::lock_guard lock(g_tableMutex);
    const hand_calib_handle h = g_nextHandle++;
    g_sessions.emplace(h, std::move(session));
    return h;
}

int hand_calib_set_coil_shift(hand_calib_handle h, const double shiftMm[15])
{
    // Goes to the session without stageCall, so neither a cancel nor the test controls affect it.
    const auto s = find(h);
    if (!s)
        return HAND_CALIB_ERR_HANDLE;
    return s->setCoilShift(shiftMm);
}

int hand_calib_feed_stage12(hand_calib_handle h, const char* openNpz, const char* fistNpz, double openPrefix,
                            double fistPrefix)
{
    return stageCall(h, "stage12", [&](CalibSession& s) { return s.stage12(openNpz, fistNpz, openPrefix, fistPrefix); });
}

int hand_calib_feed_coil_rot(hand_calib_handle h, const char* repeatedNpz, double prefix)
{
    return stageCall(h, "coil_rot", [&](CalibSession& s) { return s.coilRot(repeatedNpz, prefix); });
}

int hand_calib_feed_stage3(hand_calib_handle h, const char* repeatedNpz, double prefix)
{
    return stageCall(h, "stage3", [&](CalibSession& s) { return s.stage3(repeatedNpz, prefix); });
}

int hand_calib_feed_stage4(hand_calib_handle h, const char* thumbNpz, double prefix)
{
    return stageCall(h, "stage4", [&](CalibSession& s) { return s.stage4(thumbNpz, prefix); });
}

int hand_calib_feed_stage5(hand_calib_handle h, const char* indexNpz, const char* middleNpz, const char* ringNpz,
                           const char* pinkyNpz, double prefix)
{
    // The order index, middle, ring, little finger is what the session receives; the array lives
    // as long as the call.
    const char* const paths[4] = {indexNpz, middleNpz, ringNpz, pinkyNpz};
    return stageCall(h, "stage5", [&](CalibSession& s) { return s.stage5(paths, prefix); });
}

int hand_calib_use_completed_profile(hand_calib_handle h)
{
    return stageCall(h, "use_completed", [](CalibSession& s) { return s.useCompletedProfile(); });
}

int hand_calib_finalize(hand_calib_handle h, int /*flags*/)
{
    return stageCall(h, "finalize", [](CalibSession& s) { return s.finalize(); });
}

const char* hand_calib_result_toml(hand_calib_handle h)
{
    const auto s = find(h);
    if (!s)
        return nullptr;
    const TestControls c = controls();
    if (c.result == "empty")
        return "";
    if (c.result == "bad") {
        // A result outside the profile limits: a distal length of 1 mm.
        static thread_local std::string bad;
        const char* text = s->resultText();
        bad = text ? text : "";
        // Each search passes npos on when the one before found nothing, so a text without the key
        // comes back unchanged. Otherwise the part from '=' up to the line's end is replaced:
        // "dip_to_tip = 24.5" becomes "dip_to_tip = 1.000".
        const std::size_t at = bad.find("[bone_lengths.index]");
        const std::size_t key = at == std::string::npos ? at : bad.find("dip_to_tip", at);
        const std::size_t eq = key == std::string::npos ? key : bad.find('=', key);
        const std::size_t end = eq == std::string::npos ? eq : bad.find('\n', eq);
        if (end != std::string::npos)
            bad.replace(eq, end - eq, "= 1.000");
        return bad.c_str();
    }
    return s->resultText();
}

const char* hand_calib_last_error(hand_calib_handle h)
{
    // These controls are looked at before the handle, so they act on an unknown handle too.
    const TestControls c = controls();
    if (c.error == "null")
        return nullptr;
    if (c.error == "empty")
        return "";
    const auto s = find(h);
    if (!s) {
        std::lock_guard lock(g_tableMutex);
        // Another thread may change g_globalError once the lock is released, so the caller gets
        // this thread's copy, valid until its next such call.
        static thread_local std::string copy;
        copy = g_globalError.empty() ? "无效的标定句柄" : g_globalError;
        return copy.c_str();
    }
    return s->lastError();
}

void hand_calib_cancel(hand_calib_handle h)
{
    if (const auto s = find(h))
        s->cancel();
}

void hand_calib_destroy(hand_calib_handle h)
{
    // Declared before the lock and therefore destroyed after it: a session whose last owner is
    // this pointer is torn down with the table already free. If a stage is still running, the
    // session goes when that stage lets go of it.
    std::shared_ptr<CalibSession> gone;
    std::lock_guard lock(g_tableMutex);
    const auto it = g_sessions.find(h);
    if (it != g_sessions.end()) {
        gone = std::move(it->second);
        g_sessions.erase(it);
    }
}

void hand_calib_test_setup(const char* spec)
{
    std::lock_guard lock(g_testMutex);
    g_testSet = spec && *spec;
    g_testSpec = g_testSet ? spec : "";
}

} // extern "C"
