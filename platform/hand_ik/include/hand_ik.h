/* The hand IK library: turns the five fingertip coil poses (and the forearm
 * module's pose) of one glove into a 21-joint hand skeleton, and reads and
 * writes the binary calibration profile ("OVP1"). A plain C interface on an
 * opaque handle (0 = none), so any program can load it.
 *
 * Threads: a handle belongs to the thread that uses it (one hand worker each);
 * different handles may be used on different threads at the same time. The
 * free functions (profile, embedded texts, version) may run on any thread.
 * Returned texts are null-terminated and owned by the library; copy them.
 *
 * Frames: inputs are poses in the magnetic source frame, model axes (the glove's
 * hardware axes already turned by the axis map of ov_ik_embedded_vkrt_json),
 * metres, quaternions w first. The skeleton is in the wrist frame of the
 * right-hand model: origin at the wrist, +Y towards the fingers, +X towards the
 * thumb, +Z out of the palm; each joint's +Y points along its next bone.
 * A left hand (IkInput.isRight 0) is mirrored into the right-hand model
 * (x negated, rotation (w, x, y, z) -> (w, x, -y, -z)) and solved there; every
 * result of that step (skeleton, forearm, targets, model fingertips) stays in
 * the right-hand model's frame, and the caller mirrors it back for display.
 *
 * Profile file: "OVP1", u32 text length (little-endian), u32 CRC-32 of the
 * text (the standard CRC-32 of zlib: reflected 0xEDB88320, register 0xFFFFFFFF,
 * final XOR 0xFFFFFFFF), then the UTF-8 text, nothing after it.
 */
#ifndef ORVELLE_HAND_IK_H
#define ORVELLE_HAND_IK_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(HAND_IK_BUILDING)
#define OV_IK_API __attribute__((visibility("default")))
#else
#define OV_IK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t ov_ik_handle; /* 0 = none */

enum {
    OV_IK_FINGERS = 5, /* thumb, index, middle, ring, little */
    OV_IK_JOINTS = 21, /* wrist, then base, middle, distal, tip per finger */
    OV_IK_STEP_OUTPUT_SIZE = 120,
    OV_IK_INPUT_VERSION = 1
};

/* Result codes (negative = failure). */
enum {
    OV_IK_OK = 0,
    OV_IK_ERR_HANDLE = -1,    /* no such handle */
    OV_IK_ERR_ARGUMENT = -2,  /* null pointer, bad count or input version */
    OV_IK_ERR_NO_TARGETS = -3,/* no valid fingertip in the input */
    OV_IK_ERR_NO_SOLUTION = -5,/* nothing solved yet */
    OV_IK_ERR_OPEN = -10,     /* profile: file cannot be opened, read or written */
    OV_IK_ERR_MAGIC = -11,    /* profile: shorter than its header or not "OVP1" */
    OV_IK_ERR_LENGTH = -12,   /* profile: length field does not match the file */
    OV_IK_ERR_CRC = -13,      /* profile: CRC of the text does not match */
    OV_IK_ERR_CAPACITY = -14  /* profile: buffer smaller than length + 1 */
};

/* 32 bytes. */
typedef struct IkPose {
    float position[3]; /* metres */
    float rotation[4]; /* w, x, y, z */
    uint8_t valid;     /* 1 = pose present */
    uint8_t reserved[3];
} IkPose;

/* 216 bytes; zero it before filling. */
typedef struct IkInput {
    int32_t version;      /* OV_IK_INPUT_VERSION */
    uint8_t isRight;      /* 1 right hand, 0 left hand */
    uint8_t reserved0[3];
    int64_t timestampNs;  /* steady clock */
    int32_t frameNumber;  /* the sensor runtime's frame number */
    int32_t reserved1;
    IkPose fingertips[OV_IK_FINGERS];
    IkPose forearm;
} IkInput;

/* 28 bytes: the finger-disturbance detector's suggested settings. */
typedef struct DisturbTuning {
    float lowThreshold;       /* confidence below this: a bad step at once */
    float suspectThreshold;   /* below this for suspectFrames steps: bad */
    int32_t suspectFrames;
    float recoverThreshold;   /* above this counts as clean while latched */
    int32_t latchMs;          /* disturbed this long: latched */
    int32_t releaseMs;        /* clean this long: released */
    int32_t latchedReleaseMs; /* clean this long while latched: released */
} DisturbTuning;

/* 120 bytes, written by ov_ik_step. */
typedef struct IkStepOutput {
    int32_t status;        /* the step's result, as returned */
    int32_t solvedMask;    /* bit f: finger f solved from its target this step */
    int32_t frameNumber;   /* byte 8: IkInput.frameNumber of the step */
    int32_t heldMask;      /* bit f: finger f held its pose (disturbed or no target) */
    float coilErrorMm[OV_IK_FINGERS]; /* distance model coil to target, mm (0 when held) */
    int32_t iterations[OV_IK_FINGERS];/* solver iterations per finger */
    uint8_t pinchActive;   /* 1 when the pinch adjustment moved thumb and index */
    uint8_t reserved[63];
} IkStepOutput;

/* Embedded texts: the factory axis map (JSON object with "R_source_hw_to_urdf"
 * and "R_coil_body_hw_to_urdf", 3 x 3 row-major) and the default calibration
 * text of a side (isRight non-zero: right). */
OV_IK_API const char* ov_ik_embedded_vkrt_json(void);
OV_IK_API const char* ov_ik_embedded_seed_toml(int isRight);

/* New instance from a calibration text (UTF-8) or from a profile file (an
 * "OVP1" file, or a file of plain calibration text). 0 when the text lacks a
 * key, holds a length that is not positive or a distal length below its
 * along-bone minimum, or the file is unreadable. */
OV_IK_API ov_ik_handle ov_ik_create_from_toml(const char* utf8Text, int isRight);
OV_IK_API ov_ik_handle ov_ik_create_from_profile(const char* path, int isRight);
OV_IK_API void ov_ik_destroy(ov_ik_handle handle);

/* One solve. Returns 0 when every finger was solved from its target, a
 * positive bit mask of the fingers that held their pose (bit f = finger f,
 * disturbed or without a valid target), or a negative code. The output (may be
 * null) always receives the input's frame number at byte 8 once the input
 * could be read. */
OV_IK_API int ov_ik_step(ov_ik_handle handle, const IkInput* input, IkStepOutput* output);

/* The last step's skeleton: 21 joints, metres, rotations w first, wrist first
 * (the wrist at the origin with the identity rotation). */
OV_IK_API int ov_ik_skeleton_poses(ov_ik_handle handle, float positions[21][3], float rotations[21][4]);

/* The forearm's pose in the wrist frame (identity with the wrist straight;
 * origin at the wrist joint); *valid false when the input's forearm is not valid. */
OV_IK_API int ov_ik_viz_forearm(ov_ik_handle handle, const IkInput* input, double position[3],
                                double rotation[4], bool* valid);

/* The measured fingertip targets of the input in the source frame of the
 * model (bias removed, a left hand mirrored); zeros for an invalid fingertip. */
OV_IK_API int ov_ik_viz_targets(ov_ik_handle handle, const IkInput* input, double positions[5][3],
                                double rotations[5][4]);

/* Diagnostics against the last solve, in the source frame of the model:
 * outTarget* = the given targets (rotations normalised), model* = the model's
 * fingertip coil poses, posErrorM = distances in metres, angleErrorDeg = the
 * rotation differences in degrees. */
OV_IK_API int ov_ik_diag_fk(ov_ik_handle handle, const double targetPositions[5][3],
                            const double targetRotations[5][4], double outTargetPositions[5][3],
                            double outTargetRotations[5][4], double modelPositions[5][3],
                            double modelRotations[5][4], double posErrorM[5], double angleErrorDeg[5]);

/* Poses in the source frame of the model expressed in the wrist frame (through
 * the source pose of the calibration, the heading trim and the side of the last
 * step). count 1..64. */
OV_IK_API int ov_ik_world_poses_to_root(ov_ik_handle handle, int count, const double positions[][3],
                                        const double rotations[][4], float outPositions[][3],
                                        float outRotations[][4]);

/* Pinch: while on, the thumb and index coil targets are less than 30 mm apart
 * and the solved tips less than 20 mm, both targets move towards each other by
 * up to 4 mm (fading out as the tips part) and both fingers are solved again,
 * so that the model's tips meet when the pads touch. Off by default. */
OV_IK_API int ov_ik_set_pinch_enabled(ov_ik_handle handle, bool enabled);
/* A disturbed finger (finger 0..4, disturbed 0 or 1) holds its last pose. */
OV_IK_API int ov_ik_set_finger_disturbed(ov_ik_handle handle, int finger, int disturbed);
OV_IK_API int ov_ik_get_disturb_tuning(ov_ik_handle handle, DisturbTuning* out);
/* Heading trim: turns the source pose about its pitch axis; NaN gives 0, clamped
 * to -15..15 degrees. Starts at the calibration text's heading_trim_deg. */
OV_IK_API int ov_ik_set_base_heading_trim_deg(ov_ik_handle handle, double degrees);
OV_IK_API int ov_ik_get_base_heading_trim_deg(ov_ik_handle handle, double* outDegrees);

/* Profile file. Read: with buffer null and capacity 0 the text length in bytes;
 * with capacity >= length + 1 the text and a terminating zero, result the
 * length; negative on a missing file, bad magic, bad length or CRC mismatch.
 * Write: atomically (temporary file in the same folder, fsync, rename); 0 when
 * written, negative otherwise (the old file is then untouched). */
OV_IK_API int ov_ik_read_profile(const char* path, char* buffer, int capacity);
OV_IK_API int ov_ik_write_profile(const char* path, const char* utf8Text);

OV_IK_API const char* ov_ik_version(void);
OV_IK_API const char* ov_ik_build_time(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(IkPose) == 32, "IkPose is 32 bytes");
static_assert(offsetof(IkPose, rotation) == 12 && offsetof(IkPose, valid) == 28, "IkPose layout");
static_assert(sizeof(IkInput) == 216, "IkInput is 216 bytes");
static_assert(offsetof(IkInput, isRight) == 4 && offsetof(IkInput, timestampNs) == 8
                  && offsetof(IkInput, frameNumber) == 16 && offsetof(IkInput, fingertips) == 24
                  && offsetof(IkInput, forearm) == 184,
              "IkInput layout");
static_assert(sizeof(DisturbTuning) == 28, "DisturbTuning is 28 bytes");
static_assert(offsetof(DisturbTuning, suspectFrames) == 8 && offsetof(DisturbTuning, latchedReleaseMs) == 24,
              "DisturbTuning layout");
static_assert(sizeof(IkStepOutput) == 120 && offsetof(IkStepOutput, frameNumber) == 8, "IkStepOutput layout");
#endif

#endif /* ORVELLE_HAND_IK_H */
