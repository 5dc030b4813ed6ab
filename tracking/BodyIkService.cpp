#include "BodyIkService.h"

#include "ErrorText.h"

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
        const int wristRow = sideNo == 0 ? 9 : 13;
        for (int f = 0; f < 5; ++f) {
            for (int k = 0; k < 4; ++k)
                add(first + 4 * f + k, k == 0 ? wristRow : static_cast<int>(rows.size()) - 1);
        }
    }
    return rows;
}

bool BodyIkService::isAvailable() const
{
    return false;   // no body IK library in this build
}

bool BodyIkService::ensureApi(QString* error)
{
    if (m_joints.isEmpty())
        m_joints = buildJointTable();
    setError(error, QStringLiteral("body IK 未配置"));
    return m_ready;
}

bool BodyIkService::solve(const float[30][10], bool, const float[22][7], bool, const float[22][7], QString* error)
{
    if (!m_ready) {
        setError(error, QStringLiteral("body IK 未配置"));
        return false;
    }
    return true;
}

bool BodyIkService::readMotionFrame(float[64][3], float[64][4], QString* error)
{
    if (!m_ready) {
        setError(error, QStringLiteral("body IK 未配置"));
        return false;
    }
    return true;
}

void BodyIkService::reset()
{
    m_ready = false;
    m_joints.clear();
}

void BodyIkService::setHalfBody(bool on)
{
    m_halfBody = on;
}

void BodyIkService::setForearmMissing(bool left, bool missing)
{
    m_forearmMissing[left ? 0 : 1] = missing;
}

} // namespace orv
