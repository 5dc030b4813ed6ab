// The control FIFO of orvelle-glove-sim: a named pipe that takes one gesture
// name per line ("open", "fist", "repeated_fist", "thumb", "pinch_index" …,
// "free") and cues it on the glove. Its reader thread ends with the object.
#pragma once

#include "GestureSource.h"

#include <memory>
#include <string>
#include <thread>

namespace orv::glovesim {

class GestureFifo {
public:
    GestureFifo() = default;
    ~GestureFifo();
    GestureFifo(const GestureFifo&) = delete;
    GestureFifo& operator=(const GestureFifo&) = delete;

    // Creates the FIFO at path (an existing FIFO is reused) and starts reading.
    bool open(const std::string& path, std::shared_ptr<GestureSource> gestures, std::string* error);

private:
    void readLoop();

    std::string m_path;
    std::shared_ptr<GestureSource> m_gestures;
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    bool m_created = false;
    std::thread m_thread;
};

} // namespace orv::glovesim
