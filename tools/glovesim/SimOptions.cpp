/*
 * Turns the command line into a SimOptions. parseSimOptions walks the arguments once from left to
 * right and fills a local copy, which reaches the caller only when the whole line is accepted. The
 * small parsers above it check the form of single values, some of them the range too. Options act
 * in the order given, so a later one overrides an earlier one that sets the same field. Checks
 * that involve two options wait until the loop is done, which makes them independent of order.
 */
#include "SimOptions.h"

#include "SimHand.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace orv::glovesim {
namespace {

// Takes decimal or 0x-prefixed hex, and only when the whole text is used up: "0x13" gives 19,
// while "12a", "+5", an empty string and a value too large for 64 bits give nullopt.
std::optional<std::int64_t> parseInt(const std::string& s)
{
    // A bare "0x" is too short for the hex branch; read as decimal it stops at the x and is
    // refused.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // from_chars does not understand a 0x prefix even in base 16, so it has to be skipped by hand.
    const char* begin = s.data() + (hex ? 2 : 0);
    const char* end = s.data() + s.size();
    std::int64_t v = 0;
    const auto r = std::from_chars(begin, end, v, hex ? 16 : 10);
    if (r.ec != std::errc{} || r.ptr != end || begin == end)
        return std::nullopt;
    return v;
}

// The whole string must be one number, so "120Hz" or a leading space fails. from_chars ignores the
// locale, so the decimal separator is a dot on every system.
std::optional<double> parseNumber(const std::string& s)
{
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

// Splits 24 hex digits into three 32-bit words of 8 digits each, the first digit of a group being
// the most significant: a group "0000001F" becomes 31.
bool parseSerial(const std::string& s, std::array<std::uint32_t, 3>* out)
{
    if (s.size() != 24)
        return false;
    for (int w = 0; w < 3; ++w) {
        std::uint32_t v = 0;
        const char* b = s.data() + 8 * w;
        const auto r = std::from_chars(b, b + 8, v, 16);
        // On a non-hex character in mid-group from_chars reports success and merely stops early,
        // so the end pointer has to be checked as well.
        if (r.ec != std::errc{} || r.ptr != b + 8)
            return false;
        (*out)[w] = v;
    }
    // The words are already stored when an all-zero serial is refused. The caller passes a field
    // of its local copy, which is dropped on failure.
    return *out != std::array<std::uint32_t, 3>{};
}

// "F:A[,B[,C]]": finger 0..4 and n numbers, each within lo..hi.
template <std::size_t N>
bool parseFingerValues(const std::string& s, double lo, double hi, int* finger, std::array<double, N>* out)
{
    const auto colon = s.find(':');
    if (colon == std::string::npos)
        return false;
    const auto f = parseInt(s.substr(0, colon));
    if (!f || *f < 0 || *f > 4)
        return false;
    // Values are gathered here first, so finger and out stay untouched unless the whole text is
    // valid.
    std::array<double, N> values{};
    std::size_t start = colon + 1;
    for (std::size_t k = 0; k < N; ++k) {
        const auto comma = s.find(',', start);
        // A comma must follow every value but the last, and none may follow the last. With N = 3,
        // "2:1,2" fails at k = 1 for want of a comma and "2:1,2,3,4" fails at k = 2 because of one
        // too many.
        if ((k + 1 < N) != (comma != std::string::npos))
            return false;
        const auto x = parseNumber(s.substr(start, k + 1 < N ? comma - start : std::string::npos));
        if (!x || *x < lo || *x > hi)
            return false;
        values[k] = *x;
        // After the last value comma is npos and this wraps round to 0; the loop ends before start
        // is used again.
        start = comma + 1;
    }
    *finger = static_cast<int>(*f);
    *out = values;
    return true;
}

// "F:X,Y,Z", finger 0..4, millimetres.
bool parseCoilOffset(const std::string& s, SignalOptions* out)
{
    int finger = 0;
    std::array<double, 3> mm{};
    // The size of mm fixes how many numbers are expected, here three.
    if (!parseFingerValues(s, -30.0, 30.0, &finger, &mm))
        return false;
    out->coilOffsetMm[finger] = mm;
    return true;
}

// The options that give the simulated person a hand of its own.
bool parseHandOption(const std::string& flag, const std::string& v, HandVariation* hand)
{
    // Each branch tests the flag and the value together, so an unknown flag and a bad value both
    // end in the final else. A value is stored only after it parsed, and only for the finger it
    // names; the other fingers keep what they had.
    int f = 0;
    std::array<double, 3> three{};
    std::array<double, 1> one{};
    if (flag == "--segment-scale" && parseFingerValues(v, 0.7, 1.3, &f, &three))
        hand->segmentScale[f] = three;
    else if (flag == "--base-shift" && parseFingerValues(v, -10.0, 10.0, &f, &three))
        hand->baseShiftMm[f] = three;
    else if (flag == "--pad-contact" && parseFingerValues(v, -10.0, 10.0, &f, &three))
        hand->padContactMm[f] = three;
    else if (flag == "--distal-coupling" && parseFingerValues(v, 0.3, 1.0, &f, &one))
        hand->distalCoupling[f] = one[0];
    else
        return false;
    return true;
}

// The request command of one download step: version, tx (the TX header),
// tx-chunk, rx0 .. rx5.
std::optional<int> stepCommand(const std::string& name)
{
    if (name == "version")
        return 1;
    if (name == "tx")
        return 30200;
    if (name == "tx-chunk")
        return 30201;
    // The length test keeps out names such as "rx10". "rx3" gives 30230 + 3 = 30233.
    if (name.size() == 3 && name.rfind("rx", 0) == 0 && name[2] >= '0' && name[2] <= '5')
        return 30230 + (name[2] - '0');
    return std::nullopt;
}

} // namespace

std::string simUsage()
{
    // The names, ranges and limits in this text are typed by hand and mirror the checks in
    // parseSimOptions and parseHandOption, so a change to one needs the same change in the other.
    return "usage: orvelle-glove-sim --hand left|right --link PATH [options]\n"
           "Plays a glove on a pseudo-terminal linked at PATH and prints PATH.\n"
           "  --serial 24HEX            main board serial (default: one per hand)\n"
           "  --rate HZ                 sample rate while streaming (default 120)\n"
           "  --log FILE                one line per command received, with the time\n"
           "  --fault-no-reply[=version|tx|rx]  leave framed requests unanswered\n"
           "  --fault-no-reply=tx-chunk|rx0..rx5  only that step's requests (the header is answered)\n"
           "  --fault-hangup-at STEP    close the pty when the request of STEP arrives\n"
           "                            (version, tx, tx-chunk, rx0..rx5)\n"
           "  --fault-bad-crc           corrupt the CRC of every reply\n"
           "  --fault-garbage           garbage bytes between samples and before replies\n"
           "  --fault-stall-after SEC   stop sending samples after SEC s of streaming\n"
           "  --fault-stall-for SEC     with --fault-stall-after: resume after SEC s (the samples\n"
           "                            of the stall are lost)\n"
           "  --fault-flip P            flip one bit of each sample byte after the header with chance P\n"
           "  --fault-hangup-after SEC  close the pty SEC s after start\n"
           "  --fault-hangup-streaming SEC\n"
           "                            close the pty SEC s after the host first turns the stream on\n"
           "  --fault-tx-status N       status byte of the TX header (e.g. 0x13)\n"
           "  --fault-tx-size N         announce and serve a TX blob of N bytes\n"
           "                            (the header then has no max field unless --fault-tx-max)\n"
           "  --fault-tx-max N|none     max-length field of the TX header\n"
           "  --fault-rx-length N       announce this RX data length\n"
           "Signal (the default is moderate noise and nothing else):\n"
           "  --noise MM                coupling noise, as the position noise it gives (default 0.5, 0 off)\n"
           "  --seed N                  seed of the noise and the dropouts (default 1)\n"
           "  --metal MM                a metal object comes this close to the fingertips, every 8 s\n"
           "  --dropout P               chance per sample that a node drops out (0..1)\n"
           "  --coil-offset F:X,Y,Z     fingertip coil F (0 thumb .. 4 little) mounted X,Y,Z mm off\n"
           "  --bone-scale S            finger bones S times the default lengths\n"
           "  --hold-open               the hand held open and still\n"
           "A hand of its own (the solver's model is the default hand):\n"
           "  --random-hand SEED        draw one: every option below, segments within 12 %,\n"
           "                            bases within 3 mm; later options change single values\n"
           "  --segment-scale F:A,B,C   finger F's segments A, B, C times their length (0.7..1.3)\n"
           "  --base-shift F:X,Y,Z      finger F's base moved X,Y,Z mm (wrist frame)\n"
           "  --distal-coupling F:C     finger F's distal joint bends C times the middle one\n"
           "  --pad-contact F:X,Y,Z     finger F touches in a pinch X,Y,Z mm off its tip point\n"
           "  --independent-fingers     each finger moves at its own pace, now and then fast\n"
           "  --truth FILE              ground truth CSV, one row per sample\n"
           "  --gesture-fifo PATH       FIFO taking gesture (or calibration step) names per line: open, fist,\n"
           "                            repeated_fist, thumb, pinch_index|middle|ring|pinky, free\n"
           "  --help                    this text\n";
}

bool parseSimOptions(const std::vector<std::string>& args, SimOptions* out, std::string* error)
{
    // Collects the result so that an error half-way through leaves the caller's options as they
    // were.
    SimOptions o;
    bool haveHand = false;
    // Records that --fault-tx-max appeared at all, with a number or with none; the rule for a
    // resized blob after the loop depends on it.
    bool txMaxGiven = false;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> inlineValue;
        // "--noise=0.3" becomes the flag "--noise" with the value "0.3". Only the first equals
        // sign splits, so a path given as a value may contain more of them.
        if (const auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = flag.substr(eq + 1);
            flag.resize(eq);
        }
        // An inline value wins; otherwise the next argument is consumed by advancing the loop's
        // own index. A branch must therefore ask for its value at most once, or it would swallow
        // the following option.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        // Leaves v as it was when no value is available, so callers must look at the result before
        // using v.
        auto need = [&](std::string* v) {
            const auto got = value();
            if (!got)
                return false;
            *v = *got;
            return true;
        };
        std::string v;

        if (flag == "--help" || flag == "-h") {
            // Parsing goes on after this, so a malformed option elsewhere on the line is still an
            // error; only the required options are waived at the end.
            o.help = true;
        } else if (flag == "--hand") {
            if (!need(&v) || (v != "left" && v != "right"))
                return fail("--hand needs left or right");
            o.config.rightHand = v == "right";
            haveHand = true;
        } else if (flag == "--link") {
            if (!need(&v) || v.empty())
                return fail("--link needs a path");
            o.linkPath = v;
        } else if (flag == "--log") {
            if (!need(&v) || v.empty())
                return fail("--log needs a file");
            o.logPath = v;
        } else if (flag == "--serial") {
            if (!need(&v) || !parseSerial(v, &o.config.serial))
                return fail("--serial needs 24 hex digits, not all zero");
        } else if (flag == "--rate") {
            // A missing value and a malformed one both end as nullopt here, which lets one test
            // and one message cover them together with the range. The other numeric options follow
            // the same pattern.
            const auto hz = need(&v) ? parseNumber(v) : std::nullopt;
            if (!hz || *hz < 1 || *hz > 2000)
                return fail("--rate needs a rate from 1 to 2000 Hz");
            o.config.rateHz = *hz;
        } else if (flag == "--gesture-fifo") {
            if (!need(&v) || v.empty())
                return fail("--gesture-fifo needs a path");
            o.gestureFifo = v;
        } else if (flag == "--fault-no-reply") {
            Faults& f = o.config.faults;
            // The value is optional, so only the inline form is read; need() would take the next
            // option as the value. Written with a space, "--fault-no-reply tx" silences everything
            // and then fails on "tx" as an unknown option.
            const std::string kind = inlineValue.value_or("");
            // The three switches add up when the option is repeated, whereas a single step goes to
            // silentCommand, which holds just one command, so the last step named wins.
            if (kind.empty())
                f.noReplyVersion = f.noReplyTx = f.noReplyRx = true;
            else if (kind == "version")
                f.noReplyVersion = true;
            else if (kind == "tx")
                f.noReplyTx = true;
            else if (kind == "rx")
                f.noReplyRx = true;
            else if (const auto command = stepCommand(kind); command && kind != "tx")
                f.silentCommand = *command;
            else
                return fail("--fault-no-reply takes version, tx, rx, tx-chunk or rx0..rx5");
        } else if (flag == "--fault-hangup-at") {
            std::string step;
            // Here "tx" stands for the TX header request alone, command 30200.
            const auto command = need(&step) ? stepCommand(step) : std::nullopt;
            if (!command)
                return fail("--fault-hangup-at takes version, tx, tx-chunk or rx0..rx5");
            o.config.faults.hangupOnCommand = *command;
        } else if (flag == "--fault-bad-crc") {
            o.config.faults.badCrc = true;
        } else if (flag == "--fault-garbage") {
            o.config.faults.garbage = true;
        } else if (flag == "--fault-stall-after" || flag == "--fault-hangup-after" || flag == "--fault-stall-for" ||
                   flag == "--fault-hangup-streaming") {
            // Zero is accepted as a time; only negative values are refused.
            const auto sec = need(&v) ? parseNumber(v) : std::nullopt;
            if (!sec || *sec < 0)
                return fail(flag + " needs seconds");
            Faults& f = o.config.faults;
            (flag == "--fault-stall-after"       ? f.stallAfterSec
             : flag == "--fault-stall-for"       ? f.stallForSec
             : flag == "--fault-hangup-streaming" ? f.hangupStreamingSec
                                                  : f.hangupAfterSec) = *sec;
        } else if (flag == "--fault-flip") {
            const auto p = need(&v) ? parseNumber(v) : std::nullopt;
            if (!p || *p < 0 || *p > 1)
                return fail("--fault-flip needs a chance from 0 to 1");
            o.config.faults.flipChance = *p;
        } else if (flag == "--fault-tx-status") {
            const auto n = need(&v) ? parseInt(v) : std::nullopt;
            if (!n || *n < 0 || *n > 255)
                return fail("--fault-tx-status needs a byte value");
            o.config.faults.txStatus = static_cast<int>(*n);
        } else if (flag == "--fault-tx-size") {
            const auto n = need(&v) ? parseInt(v) : std::nullopt;
            if (!n || *n < 0 || *n > 16 * 1024 * 1024)
                return fail("--fault-tx-size needs a byte count");
            o.config.faults.txSize = *n;
        } else if (flag == "--fault-tx-max") {
            if (!need(&v))
                return fail("--fault-tx-max needs a byte count or none");
            txMaxGiven = true;
            // "none" and a number undo each other through txMaxAbsent, so when the option is
            // repeated the last one counts.
            if (v == "none") {
                o.config.faults.txMaxAbsent = true;
            } else {
                const auto n = parseInt(v);
                if (!n || *n < 0 || *n > 0xFFFFFFFFll)
                    return fail("--fault-tx-max needs a byte count or none");
                o.config.faults.txMax = *n;
                o.config.faults.txMaxAbsent = false;
            }
        } else if (flag == "--fault-rx-length") {
            const auto n = need(&v) ? parseInt(v) : std::nullopt;
            if (!n || *n < 0 || *n > 0xFFFFFFFFll)
                return fail("--fault-rx-length needs a byte count");
            o.config.faults.rxLength = *n;
        } else if (flag == "--truth") {
            if (!need(&v) || v.empty())
                return fail("--truth needs a file");
            o.truthPath = v;
        } else if (flag == "--noise" || flag == "--metal" || flag == "--dropout" || flag == "--bone-scale") {
            const auto parsed = need(&v) ? parseNumber(v) : std::nullopt;
            // -1 lies below the lower limit of all four options, so missing or malformed text
            // falls through to the shared error without a test of its own.
            const double x = parsed.value_or(-1);
            SignalOptions& sig = o.config.signal;
            if (flag == "--noise" && x >= 0 && x <= 20)
                sig.noiseMm = x;
            else if (flag == "--metal" && x >= 0 && x <= 500)
                sig.metalMm = x;
            else if (flag == "--dropout" && x >= 0 && x <= 1)
                sig.dropoutRate = x;
            else if (flag == "--bone-scale" && x >= 0.7 && x <= 1.3)
                sig.boneScale = x;
            else
                return fail(flag + " needs a number in its range (see --help)");
        } else if (flag == "--seed") {
            const auto n = need(&v) ? parseInt(v) : std::nullopt;
            if (!n || *n < 0)
                return fail("--seed needs a non-negative integer");
            o.config.signal.seed = static_cast<std::uint64_t>(*n);
        } else if (flag == "--coil-offset") {
            if (!need(&v) || !parseCoilOffset(v, &o.config.signal))
                return fail("--coil-offset needs F:X,Y,Z (finger 0..4, mm)");
        } else if (flag == "--hold-open") {
            o.config.signal.holdOpen = true;
        } else if (flag == "--random-hand") {
            const auto n = need(&v) ? parseInt(v) : std::nullopt;
            if (!n || *n < 0)
                return fail("--random-hand needs a non-negative integer");
            // Replaces the whole variation, including single values set earlier on the line.
            // Options such as --segment-scale must therefore come after this one to have an
            // effect.
            o.config.signal.hand = randomHandVariation(static_cast<std::uint64_t>(*n));
        } else if (flag == "--segment-scale" || flag == "--base-shift" || flag == "--pad-contact"
                   || flag == "--distal-coupling") {
            if (!need(&v) || !parseHandOption(flag, v, &o.config.signal.hand))
                return fail(flag + " needs F:values in its range (see --help)");
        } else if (flag == "--independent-fingers") {
            o.config.signal.hand.independentFingers = true;
        } else {
            // Quotes args[i] rather than flag so that the message shows the text as typed, with
            // any "=value" part. No value was read on this path, so i still points at the option
            // itself.
            return fail("unknown option " + args[i]);
        }
    }

    // A resized TX blob without an explicit max: the header carries none, as an
    // older glove's would.
    if (o.config.faults.txSize >= 0 && !txMaxGiven)
        o.config.faults.txMaxAbsent = true;

    // Negative seconds are refused while parsing, so a negative stallAfterSec means that option
    // was not given. Testing here lets the two options come in either order.
    if (o.config.faults.stallForSec >= 0 && o.config.faults.stallAfterSec < 0)
        return fail("--fault-stall-for needs --fault-stall-after");

    // --help works without a hand or a link.
    if (!o.help) {
        if (!haveHand)
            return fail("--hand left|right is required");
        if (o.linkPath.empty())
            return fail("--link PATH is required");
    }
    *out = o;
    return true;
}

} // namespace orv::glovesim
