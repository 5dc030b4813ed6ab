// Sensor runtime of the glove: turns a glove's serial sample stream into Frame
// records (coil poses solved from the magnetic couplings, IMU samples, source
// attitude, battery), and
// runs the module-to-fingertip calibration on that stream.
//
// Thread: a Runtime object is used from one thread only (the hand worker's);
// it holds no locks. runtimeVersion() may be called from any thread.
//
// The records below are fixed byte layouts that callers read by field; their
// offsets are checked at compile time. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(ORVELLE_MAGSENSOR_BUILD)
#define ORVELLE_MAGSENSOR_API __attribute__((visibility("default")))
#else
#define ORVELLE_MAGSENSOR_API
#endif

namespace orvelle_magsensor {

// Node order: thumb, index, middle, ring, little finger, forearm.
inline constexpr int kNodeCount = 6;
inline constexpr int kForearmNode = 5;
// IMU samples: 0-5 the sensor nodes, 6 the magnetic source unit.
inline constexpr int kImuCount = 7;
inline constexpr int kSourceImu = 6;

struct NodePose {
    double position[3];       // position in the source frame (hardware axes), mm
    double rawPosition[3];    // the fit's closed-form start, mm (diagnostic)
    double roll;              // degrees; Z-Y-X order: yaw about z, then pitch about y, then roll about x
    double pitch;             // degrees, -90..90
    double yaw;               // degrees
    double quaternion[4];     // x, y, z, w; unit length
    std::uint8_t valid;       // couplings present, parameters usable, the fit converged and not withheld
    std::uint8_t interference; // 1 = magnetic interference suspected
    std::uint8_t reserved[2];
    float magConfidence;      // 0..1; 1 clean, lower when disturbed, 0 when not valid
};

struct ImuSample {
    std::int16_t raw[7];      // accelerometer x, y, z, gyroscope x, y, z, then 0
    double accG[3];           // g
    double gyroDps[3];        // deg/s
    std::uint8_t valid;
    std::uint8_t reserved[7];
};

struct Frame {
    std::int32_t sequence;    // the glove's sample sequence number
    std::int32_t frameNumber; // frames produced by this runtime since initialize, first = 1
    NodePose nodes[kNodeCount];
    ImuSample imu[kImuCount];
    double sourceQuaternion[4]; // source attitude x, y, z, w; identity when not valid
    std::uint8_t sourceAttitudeValid;
    std::uint8_t reserved[27];
    float batteryPercent;
};

static_assert(sizeof(NodePose) == 112);
static_assert(offsetof(NodePose, position) == 0);
static_assert(offsetof(NodePose, rawPosition) == 24);
static_assert(offsetof(NodePose, roll) == 48);
static_assert(offsetof(NodePose, pitch) == 56);
static_assert(offsetof(NodePose, yaw) == 64);
static_assert(offsetof(NodePose, quaternion) == 72);
static_assert(offsetof(NodePose, valid) == 104);
static_assert(offsetof(NodePose, interference) == 105);
static_assert(offsetof(NodePose, magConfidence) == 108);
static_assert(sizeof(ImuSample) == 72);
static_assert(offsetof(ImuSample, raw) == 0);
static_assert(offsetof(ImuSample, accG) == 16);
static_assert(offsetof(ImuSample, gyroDps) == 40);
static_assert(offsetof(ImuSample, valid) == 64);
static_assert(sizeof(Frame) == 1248);
static_assert(offsetof(Frame, sequence) == 0);
static_assert(offsetof(Frame, frameNumber) == 4);
static_assert(offsetof(Frame, nodes) == 8);
static_assert(offsetof(Frame, imu) == 680);
static_assert(offsetof(Frame, sourceQuaternion) == 1184);
static_assert(offsetof(Frame, sourceAttitudeValid) == 1216);
static_assert(offsetof(Frame, batteryPercent) == 1244);

// Which symptoms count as magnetic interference: each switch turns one check of
// a node's pose fit on. A tripped check sets the node's verdict and puts its
// confidence below 0.6; the fit residual also lowers the confidence gradually.
// With the strict limits (setEnableZupt) a residual or tilt far past its limit
// makes the node not valid.
// Seven one-byte switches; the defaults are the program's start values.
struct MagInterfOptions {
    bool attitudeVsImu = true;       // gravity in the node's accelerometer against the fitted attitude
    bool staticResidual = true;      // the fit leaves much of the field unexplained
    bool persistentResidual = true;  // a smaller residual that lasts
    bool positionJump = false;       // a move no hand makes in one sample
    bool solveFailure = true;        // the node's fit failed a moment ago
    bool attitudeVsVqf = false;      // the fitted turn since the last sample against the gyroscope's
    bool motorGlitch = false;        // the field's magnitude against a dipole's
};
static_assert(sizeof(MagInterfOptions) == 7);

enum class Handedness : int { Left = 0, Right = 1 };

enum class Mod2FtCalibState : int { Idle = 0, Running = 1, Done = 2 };

class ORVELLE_MAGSENSOR_API Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The model folder must exist. With lists, one info line on success or one
    // error line when it is missing (lines are appended).
    bool setMlpModelDirectory(const std::string& folder, std::vector<std::string>* info = nullptr,
                              std::vector<std::string>* errors = nullptr);

    // paths[0] the TX parameter file; paths[1 + c] the RX file of channel c
    // (0..5), an empty string for a channel without one; at most 7 elements.
    // Fails with an error line when the TX file is missing, empty or not a TX
    // blob, when rateHz is not positive, or when no RX file is usable. A bad RX
    // file gives an error line and leaves that node without parameters (its
    // poses are never valid) but does not fail. One info line per file read.
    // Lines are appended. A second call starts over.
    bool initialize(const std::vector<std::string>& paths, double rateHz, Handedness hand,
                    std::vector<std::string>* info, std::vector<std::string>* errors);
    bool isInitialized() const;

    // The program's anti-magnetic switch: the stricter field checks. They trip
    // at smaller symptoms, and a node whose field is far from a dipole's is
    // reported not valid (its verdict set) instead of flagged. Off by default.
    void setEnableZupt(bool enable);
    // Pure magnetic mode: the fit uses the field alone. Off (the default), it
    // also keeps each node's tilt on the gravity its accelerometer feels
    // (with the source's attitude), which a metal object cannot bend.
    void setEnablePureMag(bool enable);
    void setMagInterfOptions(const MagInterfOptions& options);
    bool enableZupt() const;
    bool enablePureMag() const;
    MagInterfOptions magInterfOptions() const;
    double rateHz() const;
    Handedness handedness() const;
    // True when channel 0..5 has usable decoupling parameters.
    bool channelHasParameters(int channel) const;

    // Empties `frames`, decodes the bytes (a packet may span calls) and appends
    // one Frame per good packet. Returns the number of frames, or -1 when not
    // initialised, -2 for a null pointer with a non-zero size.
    int processBytes(const std::uint8_t* data, std::size_t size, std::vector<Frame>& frames);

    std::uint64_t packetCount() const;
    std::uint64_t crcErrorCount() const;
    std::uint64_t skippedByteCount() const;
    // Times the decoder lost the packet boundary and searched for the next one.
    std::uint64_t resyncCount() const;

    // Module-to-fingertip calibration. Runs on the stream while the hand is held
    // open and still: each fingertip coil's offset from its nominal mount is
    // averaged over one second of complete, still frames (five fingertips and
    // the forearm valid) and then applied to every later frame's positions.
    // Fails (back to Idle with a reason) when three seconds pass without that
    // (the hand moved, nodes were missing) or when the offsets show a hand that
    // was not open. Time is the glove's own sample clock, so a backlog of
    // samples counts as it was sampled.
    // Returns false when not initialised; a start while running starts over.
    bool startMod2FtCalib();
    Mod2FtCalibState mod2FtCalibState() const;
    // Owned by the runtime; valid until the next call on this object.
    const char* mod2FtCalibStatusMessage() const;

    // The fingertip coil offsets in use (mm, each coil's own frame): what the
    // last module-to-fingertip calibration found, or what was set here. A new
    // session starts with none, so the host sets the ones its profile keeps.
    // Ignored before initialize; initialize clears them.
    void setCoilOffsets(const double offsetsMm[5][3]);
    void coilOffsets(double outMm[5][3]) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

ORVELLE_MAGSENSOR_API const char* runtimeVersion();

} // namespace orvelle_magsensor
