// Full-body solve from the headset joints and the two hands over the
// headset-bridge body IK library (vel::mocap::MocapPicoApi), plus the 62-row
// named joint table refreshed by each solve. GUI thread only.
#pragma once

#include "BodyJointRow.h"

#include <QList>
#include <QObject>

#include <memory>

namespace vel::mocap {
class MocapPicoApi;
}

namespace orv {

class BodyIkService : public QObject {
    Q_OBJECT
public:
    explicit BodyIkService(QObject* parent = nullptr);
    ~BodyIkService() override;

    bool isAvailable() const;
    bool ensureApi(QString* error = nullptr);
    // hand poses: 22 records of position[3] (metres) + rotation[4].
    bool solve(const float picoJoints[30][10], bool leftValid, const float left[22][7], bool rightValid,
               const float right[22][7], QString* error = nullptr);
    bool readMotionFrame(float positions[64][3], float rotations[64][4], QString* error = nullptr);
    const QList<BodyJointRow>& jointTable() const { return m_joints; }
    void reset();

    void setHalfBody(bool on);
    bool halfBody() const { return m_halfBody; }
    void setForearmMissing(bool left, bool missing);
    bool forearmMissing(bool left) const { return m_forearmMissing[left ? 0 : 1]; }

    static QString jointName(int index);     // "NONE" outside 0..63
    static QString jointNameCn(int index);   // "未知" outside 0..63
    static QList<BodyJointRow> buildJointTable();

private:
    std::unique_ptr<vel::mocap::MocapPicoApi> m_api;
    bool m_ready = false;
    QList<BodyJointRow> m_joints;
    bool m_forearmMissing[2] = {false, false};
    bool m_halfBody = false;
};

} // namespace orv
