/*
 * Forwards each call to one owned solver, whose setters solve at once, so reading the frame only
 * copies the latest result.
 */
#include "MocapPicoApi.h"

#include "BodySolver.h"

namespace vel::mocap {

MocapPicoApi::MocapPicoApi() : m_solver(std::make_unique<BodySolver>()) {}

// Defaulted here, where BodySolver is complete, because unique_ptr cannot delete the type the
// header only declares.
MocapPicoApi::~MocapPicoApi() = default;

void MocapPicoApi::set_hmd_in_head(bool onHead)
{
    m_solver->setHeadOnHead(onHead);
}

void MocapPicoApi::set_tracker_pose(const vel::protocol::TrackerPayload& payload)
{
    m_solver->setTracker(payload);
}

void MocapPicoApi::set_left_orvelle_frame(const vel::protocol::OrvellePayload& payload)
{
    m_solver->setHand(0, payload);
}

void MocapPicoApi::set_right_orvelle_frame(const vel::protocol::OrvellePayload& payload)
{
    m_solver->setHand(1, payload);
}

vel::protocol::MocapFrame MocapPicoApi::get_motion_frame() const
{
    return m_solver->frame();
}

} // namespace vel::mocap
