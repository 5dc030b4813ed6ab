/* The hand calibration library: reads the take archives of a guided
 * calibration (one ".npz" per gesture), fits each finger's bone lengths from
 * the recorded fingertip coil poses and returns the new calibration text.
 * A plain C interface on an opaque handle (0 = none).
 *
 * Threads: the calls of one handle run on the solver thread, except that
 * hand_calib_feed_stage3 and hand_calib_feed_stage4 may run at the same time
 * on two threads, and hand_calib_cancel may be called from any thread at any
 * time (it stays set for that handle). Different handles are independent.
 * Returned texts are null-terminated and owned by the library; copy them.
 *
 * Results: 0 ok, HAND_CALIB_CANCELLED (4) when a cancel stopped the call, any
 * other value an error whose text hand_calib_last_error gives. Code 3 is never
 * returned (callers use it for a caught exception).
 *
 * Test controls: only hand_calib_test_setup, which the program never calls,
 * turns them on (nothing is read from the environment or from files). It
 * takes a list such as
 * "stage=stage3,delay_ms=200,code=7,throw=std,error=null,result=empty"
 * (several stages joined by "+", or "all").
 */
#ifndef ORVELLE_HAND_CALIB_H
#define ORVELLE_HAND_CALIB_H

#include <stdint.h>

#if defined(HAND_CALIB_BUILDING)
#define HAND_CALIB_API __attribute__((visibility("default")))
#else
#define HAND_CALIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t hand_calib_handle; /* 0 = none */

enum {
    HAND_CALIB_OK = 0,
    HAND_CALIB_ERR_HANDLE = 1,     /* no such handle */
    HAND_CALIB_ERR_ARGUMENT = 2,   /* null or empty argument */
    HAND_CALIB_CANCELLED = 4,
    HAND_CALIB_ERR_TAKE_FILE = 5,  /* a take archive cannot be read or is malformed */
    HAND_CALIB_ERR_TAKE_DATA = 6,  /* wrong side or gesture, too few samples, implausible poses */
    HAND_CALIB_ERR_FIT = 7,        /* the fit did not converge to a plausible hand */
    HAND_CALIB_ERR_ORDER = 8,      /* a stage that needs an earlier one */
    HAND_CALIB_ERR_RESULT = 9      /* the result cannot be written into the text */
};

HAND_CALIB_API const char* hand_calib_version(void);
HAND_CALIB_API const char* hand_calib_build_time(void);

/* side: "left" or "right". */
HAND_CALIB_API const char* hand_calib_embedded_seed_toml(const char* side);
HAND_CALIB_API const char* hand_calib_embedded_vkrt_json(void);

HAND_CALIB_API hand_calib_handle hand_calib_create_from_text(const char* side, const char* calib_toml,
                                                             const char* vkrt_json, const char* options);
/* The shift the sensor runtime takes off each reported fingertip coil once its
 * module-to-fingertip calibration has run (the flat-hand take): 15 numbers, mm,
 * thumb to little finger, x y z in the coil's hardware axes. Takes other than
 * the flat hand are read as shifted by it. Call before the stages; 0 or an error
 * code (a non-finite or absurd shift). */
HAND_CALIB_API int hand_calib_set_coil_shift(hand_calib_handle h, const double shift_mm[15]);
/* Palm reference and fist: the open-hand and fist takes. */
HAND_CALIB_API int hand_calib_feed_stage12(hand_calib_handle h, const char* open_npz, const char* fist_npz,
                                           double open_prefix_s, double fist_prefix_s);
/* Coil orientation check on the repeated-fist take. */
HAND_CALIB_API int hand_calib_feed_coil_rot(hand_calib_handle h, const char* repeated_npz, double prefix_s);
/* The four fingers from the repeated-fist take. */
HAND_CALIB_API int hand_calib_feed_stage3(hand_calib_handle h, const char* repeated_npz, double prefix_s);
/* The thumb from the thumb-motion take. */
HAND_CALIB_API int hand_calib_feed_stage4(hand_calib_handle h, const char* thumb_npz, double prefix_s);
/* Pinch refinement: thumb to index, middle, ring and little finger. */
HAND_CALIB_API int hand_calib_feed_stage5(hand_calib_handle h, const char* index_npz, const char* middle_npz,
                                          const char* ring_npz, const char* pinky_npz, double prefix_s);
/* Adopt the text given at creation as a finished calibration to refine. */
HAND_CALIB_API int hand_calib_use_completed_profile(hand_calib_handle h);
HAND_CALIB_API int hand_calib_finalize(hand_calib_handle h, int flags);
HAND_CALIB_API const char* hand_calib_result_toml(hand_calib_handle h);
/* The last error of the calling thread on that handle, else of the handle. */
HAND_CALIB_API const char* hand_calib_last_error(hand_calib_handle h);
HAND_CALIB_API void hand_calib_cancel(hand_calib_handle h);
HAND_CALIB_API void hand_calib_destroy(hand_calib_handle h);

/* Test controls (see above); null or "" clears them. For tests only. */
HAND_CALIB_API void hand_calib_test_setup(const char* spec);

#ifdef __cplusplus
}
#endif

#endif
