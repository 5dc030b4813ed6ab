// The axis map between the glove's hardware axes and the hand model: its JSON
// keys and matrix shapes, the map built into the IK library, matrix to
// quaternion on every branch, and one node turned. Pure; no Qt event loop.
#include "AxisMap.h"
#include "hand_ik.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>

using namespace orv;

// Runs one table through AxisMap::parse. The first six rows are accepted and the last six refused,
// and the columns after ok give one cell of each matrix and the error text expected afterwards. A
// refused row must still leave 0 and 1 in the two cells, as identity matrices would.
TEST(AxisMap, keysAndMatrixShapes)
{
    // The 1 at [0][1] and the 0 at [0][0] both differ from identity. So source01 = 1 shows that
    // this matrix was taken, and coil00 = 1 shows that a missing coil matrix is not filled with a
    // copy of it.
    const char* rot = "[[0,1,0],[-1,0,0],[0,0,1]]";
    const struct {
        const char* name;
        QByteArray json;
        bool ok;
        // In the fallback row the R source is identity, which would give 0 here. The expected 1
        // comes from the T source, so an R key without its coil partner is dropped as a pair.
        double source01;   // sourceRotation[0][1]
        double coil00;     // coilBodyRotation[0][0]
        const char* error;
    } cases[] = {
        {"R keys", QByteArray("{\"R_source_hw_to_urdf\":") + rot + ",\"R_coil_body_hw_to_urdf\":[[-1,0,0],[0,-1,0],[0,0,1]]}",
         true, 1, -1, ""},
        {"R source only falls back to T", QByteArray("{\"R_source_hw_to_urdf\":[[1,0,0],[0,1,0],[0,0,1]],\"T_source_hw_to_urdf\":")
             + rot + ",\"T_coil_body_hw_to_urdf\":[[1,0,0],[0,1,0],[0,0,1],[0,0,0]]}",
         true, 1, 1, ""},
        {"rotation only", QByteArray("{\"rotation\":") + rot + "}", true, 1, 1, ""},
        {"rotation and coil_rotation", QByteArray("{\"rotation\":") + rot + ",\"coil_rotation\":[[-1,0,0],[0,1,0],[0,0,-1]]}",
         true, 1, -1, ""},
        {"4x4 matrix", "{\"rotation\":[[0,1,0,5],[-1,0,0,6],[0,0,1,7],[0,0,0,1]]}", true, 1, 1, ""},
        {"non-number reads 0", "{\"rotation\":[[1,\"x\",0],[0,1,0],[0,0,1]]}", true, 0, 1, ""},
        {"row of two", "{\"rotation\":[[1,0],[0,1,0],[0,0,1]]}", false, 0, 1, "axis map missing rotation matrices"},
        {"two rows", "{\"rotation\":[[1,0,0],[0,1,0]]}", false, 0, 1, "axis map missing rotation matrices"},
        {"coil key of wrong kind", QByteArray("{\"rotation\":") + rot + ",\"rotation_post\":3}", false, 0, 1,
         "axis map missing rotation matrices"},
        {"nothing", "{}", false, 0, 1, "axis map missing rotation matrices"},
        {"not an object", "[1,2]", false, 0, 1, "invalid axis map JSON: "},
        {"broken", "{\"rotation\":", false, 0, 1, "invalid axis map JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AxisMap map;
        // Neither an accepted nor a refused row expects 9, so a parse that returned early without
        // resetting the map would show up here.
        map.sourceRotation[0][1] = 9;
        QString error;
        EXPECT_EQ(c.ok, AxisMap::parse(c.json, &map, &error));
        EXPECT_EQ(c.source01, map.sourceRotation[0][1]);
        EXPECT_EQ(c.coil00, map.coilBodyRotation[0][0]);
        if (c.ok) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        } else {
            // Only the start is compared, because the invalid JSON message may go on after its
            // colon.
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
        }
    }
}

TEST(AxisMap, embeddedMapParses)
{
    AxisMap map;
    QString error;
    EXPECT_TRUE(AxisMap::parse(QByteArray(ov_ik_embedded_vkrt_json()), &map, &error)) << error.toStdString();
}

TEST(AxisMap, matrixToQuaternionAllBranchesRoundTrip)
{
    // One rotation per branch: trace > 0, and each diagonal element largest.
    const double s = std::sqrt(0.5);
    // Order is w, x, y, z. The half turns have w = 0 and a diagonal matrix, so they can't reveal
    // swapped off-diagonal terms; the last three rows mix all four parts for that.
    const double quats[][4] = {
        {1, 0, 0, 0}, {s, s, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0.1, 0.9, 0.3, 0.2}, {0.05, 0.2, 0.95, 0.1},
        {0.02, 0.1, 0.2, 0.97},
    };
    for (const auto& raw : quats) {
        // The mixed rows aren't unit length: 0.1, 0.9, 0.3, 0.2 has squares summing to 0.95.
        // Scaled, w is about 0.103 and the trace 4w² - 1 about -0.96, which leads to a diagonal
        // branch.
        double n = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2] + raw[3] * raw[3]);
        const double q[4] = {raw[0] / n, raw[1] / n, raw[2] / n, raw[3] / n};
        double m[3][3];
        quaternionToMatrix(q, m);
        double back[4];
        matrixToQuaternion(m, back);
        const double dot = q[0] * back[0] + q[1] * back[1] + q[2] * back[2] + q[3] * back[3];
        // q and -q are the same rotation, so a dot product of -1 is as good as 1.
        EXPECT_NEAR(1.0, std::abs(dot), 1e-9) << raw[0] << " " << raw[1] << " " << raw[2] << " " << raw[3];
    }
    // A quarter turn about z: w = cos 45, z = sin 45.
    const double rz[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    double q[4];
    matrixToQuaternion(rz, q);
    // A fixed matrix catches a transposition that both conversions share, which the round trip
    // would cancel out. Here the sign counts too.
    EXPECT_NEAR(s, q[0], 1e-12);
    EXPECT_NEAR(0, q[1], 1e-12);
    EXPECT_NEAR(0, q[2], 1e-12);
    EXPECT_NEAR(s, q[3], 1e-12);
}

TEST(AxisMap, mapNodeTurnsPositionAndRotation_invalidIsZero)
{
    AxisMap map;
    const double rz[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    std::memcpy(map.sourceRotation, rz, sizeof rz);
    orvelle_magsensor::NodePose node{};
    node.valid = 1;
    node.position[0] = 100;   // mm
    node.quaternion[3] = 1;   // identity, x y z w
    // The quarter turn takes x to y and millimetres become metres, so 100 on x ends as 0.1 on y.
    // The identity reading comes out as the quarter turn itself, with w first in the result
    // although the node has it last.
    const IkPose p = map.mapNode(node);
    EXPECT_EQ(1, p.valid);
    EXPECT_NEAR(0, p.position[0], 1e-7);
    EXPECT_NEAR(0.1, p.position[1], 1e-7);
    const double s = std::sqrt(0.5);
    EXPECT_NEAR(s, p.rotation[0], 1e-6);
    EXPECT_NEAR(s, p.rotation[3], 1e-6);

    // Position and quaternion stay filled in, so an equal result below means that the flag alone
    // blanks the whole pose.
    node.valid = 0;
    const IkPose z = map.mapNode(node);
    const IkPose zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &z, sizeof z));
}
