/*
 * Feeds headset joints and hand poses to a MocapPicoApi solver and copies the resulting 64-joint
 * frame into a table of named rows. ensureApi must run before solve or readMotionFrame, which
 * otherwise fail; it creates the solver and builds the table. Plain float arrays pass to and from
 * the solver's structs by memcpy at field offsets. Rows name their joint by frame index but their
 * parent by row number, two different numberings. reset drops solver and table, after which
 * ensureApi is needed again.
 */
#include "BodyIkService.h"

#include "ErrorText.h"
#include "MocapPicoApi.h"

#include <cstring>

namespace orv {

namespace {

struct NamePair {
    const char* en;
    const char* cn;
};

// Body joints by motion-frame index; the finger joints follow a rule.
const NamePair kLeftBody[] = {{"Head", "头"}, {"Neck", "颈"}, {"Chest", "胸"}, {"Spine1", "脊柱1"},
                              {"Spine2", "脊柱2"}, {"Waist", "腰"}, {"LeftCollar", "左锁骨"},
                              {"LeftShoulder", "左肩"}, {"LeftElbow", "左肘"}, {"LeftWrist", "左腕"},
                              {"LeftHand", "左手掌"}, {"LeftHip", "左髋"}, {"LeftKnee", "左膝"},
                              {"LeftAnkle", "左踝"}, {"LeftFoot", "左脚"}};
// Entry 0 is frame index 35, so a lookup subtracts 35.
const NamePair kRightBody[] = {{"RightCollar", "右锁骨"}, {"RightShoulder", "右肩"}, {"RightElbow", "右肘"},
                               {"RightWrist", "右腕"}, {"RightHand", "右手掌"}, {"RightHip", "右髋"},
                               {"RightKnee", "右膝"}, {"RightAnkle", "右踝"}, {"RightFoot", "右脚"}};
const NamePair kFingers[] = {{"Thumb", "拇指"}, {"Index", "食指"}, {"Middle", "中指"}, {"Ring", "无名"},
                             {"Pinky", "小指"}};
const NamePair kParts[] = {{"Near", "近"}, {"Mid", "中"}, {"Far", "远"}, {"End", "端"}};

// Rows 0..21: (joint index, parent row).
const int kBodyRows[22][2] = {{2, -1}, {1, 0},   {0, 1},   {3, 0},   {4, 3},   {5, 4},   {6, 0},   {7, 6},
                              {8, 7},  {9, 8},   {35, 0},  {36, 10}, {37, 11}, {38, 12}, {11, 5},  {12, 14},
                              {13, 15}, {14, 16}, {40, 5}, {41, 18}, {42, 19}, {43, 20}};

// Indices 15..34 are left fingers and 44..63 right ones, four per finger. For 49, k is 5: 5 / 4
// selects Index and 5 % 4 selects Mid, giving RightIndexMid.
QString name(int index, bool cn)
{
    if (index < 0 || index > 63)
        return cn ? QStringLiteral("未知") : QStringLiteral("NONE");
    auto pick = [cn](const NamePair& p) { return QString::fromUtf8(cn ? p.cn : p.en); };
    if (index <= 14)
        return pick(kLeftBody[index]);
    if (index >= 35 && index <= 43)
        return pick(kRightBody[index - 35]);
    const bool left = index < 35;
    const int k = index - (left ? 15 : 44);
    const QString sideWord = cn ? (left ? QStringLiteral("左") : QStringLiteral("右"))
                                : (left ? QStringLiteral("Left") : QStringLiteral("Right"));
    return sideWord + pick(kFingers[k / 4]) + pick(kParts[k % 4]);
}

} // namespace

BodyIkService::BodyIkService(QObject* parent) : QObject(parent) {}

BodyIkService::~BodyIkService()
{
    reset();
}

QString BodyIkService::jointName(int index)
{
    return name(index, false);
}

QString BodyIkService::jointNameCn(int index)
{
    return name(index, true);
}

// Yields 62 rows: 22 of the body and 20 per hand. Joints 10 and 39, LeftHand and RightHand, get no
// row. A parent's row comes before its children's.
QList<BodyJointRow> BodyIkService::buildJointTable()
{
    QList<BodyJointRow> rows;
    auto add = [&rows](int joint, int parent) {
        BodyJointRow r;
        r.name = jointName(joint);
        r.nameCn = jointNameCn(joint);
        r.jointIndex = joint;
        r.parent = parent;
        rows.append(r);
    };
    for (const auto& row : kBodyRows)
        add(row[0], row[1]);
    for (int sideNo = 0; sideNo < 2; ++sideNo) {
        const int first = sideNo == 0 ? 15 : 44;
        // Rows of the two wrists in kBodyRows; these numbers must change with that table's order.
        const int wristRow = sideNo == 0 ? 9 : 13;
        for (int f = 0; f < 5; ++f) {
            // A finger's first joint hangs from the wrist, each later one from the row just added.
            // rows.size() is read before the append, so size - 1 is that previous row.
            for (int k = 0; k < 4; ++k)
                add(first + 4 * f + k, k == 0 ? wristRow : static_cast<int>(rows.size()) - 1);
        }
    }
    return rows;
}

bool BodyIkService::isAvailable() const
{
    return true;
}

bool BodyIkService::ensureApi(QString*)
{
    if (m_ready && m_api)
        return true;
    if (!m_api)
        m_api = std::make_unique<vel::mocap::MocapPicoApi>();
    // Applied here as well because setHalfBody may have run before the solver existed.
    m_api->set_hmd_in_head(!m_halfBody);
    m_ready = true;
    m_joints = buildJointTable();
    return true;
}

namespace {

vel::protocol::TrackerPayload makeTrackerPayload(const float pico[30][10])
{
    vel::protocol::TrackerPayload payload{};
    auto* out = reinterpret_cast<std::uint8_t*>(&payload) + offsetof(vel::protocol::TrackerPayload, joints);
    // Copies 10 floats per joint at the record's own stride; any bytes of a record beyond them
    // stay zero from the initialiser.
    for (int k = 0; k < 30; ++k)
        std::memcpy(out + k * sizeof(vel::protocol::TrackerRecord), pico[k], sizeof(float) * 10);
    return payload;
}

vel::protocol::OrvellePayload makeHandPayload(const float hand[22][7])
{
    vel::protocol::OrvellePayload payload{};
    std::memcpy(reinterpret_cast<std::uint8_t*>(&payload) + offsetof(vel::protocol::OrvellePayload, poses), hand,
                sizeof(float) * 22 * 7);
    return payload;
}

const std::uint8_t* jointBytes(const vel::protocol::MocapFrame& frame)
{
    return reinterpret_cast<const std::uint8_t*>(&frame) + offsetof(vel::protocol::MocapFrame, joints);
}

} // namespace

bool BodyIkService::solve(const float picoJoints[30][10], bool leftValid, const float left[22][7], bool rightValid,
                          const float right[22][7], QString* error)
{
    if (!m_ready || !m_api)
        return failWith(error, QStringLiteral("body IK 未配置"));
    m_api->set_tracker_pose(makeTrackerPayload(picoJoints));
    // A hand that is not valid is not passed on, and its array is not read.
    if (leftValid)
        m_api->set_left_orvelle_frame(makeHandPayload(left));
    if (rightValid)
        m_api->set_right_orvelle_frame(makeHandPayload(right));
    const vel::protocol::MocapFrame frame = m_api->get_motion_frame();
    if (m_joints.isEmpty())
        m_joints = buildJointTable();
    const std::uint8_t* joints = jointBytes(frame);
    for (BodyJointRow& row : m_joints) {
        // Keeps the offset inside the 64 joints of the frame.
        if (row.jointIndex < 0 || row.jointIndex > 63)
            continue;
        const std::uint8_t* rec = joints + row.jointIndex * sizeof(vel::protocol::JointPose);
        // Position comes first in a JointPose and rotation directly after it; readMotionFrame
        // relies on the same layout.
        std::memcpy(row.position, rec, sizeof(row.position));
        std::memcpy(row.rotation, rec + sizeof(row.position), sizeof(row.rotation));
    }
    return true;
}

// Copies all 64 joints by frame index, including those without a table row. It passes no new input
// to the solver, so call it after solve.
bool BodyIkService::readMotionFrame(float positions[64][3], float rotations[64][4], QString* error)
{
    if (!m_ready || !m_api || !positions || !rotations)
        return failWith(error, QStringLiteral("body IK 未配置"));
    const vel::protocol::MocapFrame frame = m_api->get_motion_frame();
    const std::uint8_t* joints = jointBytes(frame);
    for (int j = 0; j < 64; ++j) {
        const std::uint8_t* rec = joints + j * sizeof(vel::protocol::JointPose);
        std::memcpy(positions[j], rec, sizeof(float) * 3);
        std::memcpy(rotations[j], rec + sizeof(float) * 3, sizeof(float) * 4);
    }
    return true;
}

// The half-body choice survives and is applied to the next solver.
void BodyIkService::reset()
{
    m_api.reset();
    m_ready = false;
    m_joints.clear();
}

void BodyIkService::setHalfBody(bool on)
{
    m_halfBody = on;
    if (m_api)
        m_api->set_hmd_in_head(!on);
}

void BodyIkService::setForearmMissing(bool left, bool missing)
{
    m_forearmMissing[left ? 0 : 1] = missing;
}

} // namespace orv
