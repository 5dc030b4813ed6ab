/*
 * Packs a recorded take into a NumPy .npz archive and saves it. buildTakeNpz() turns the list of
 * items into one array per field, with the item count as first dimension, adds a few scalar
 * entries and zips them in memory; writeTakeNpz() then writes the finished bytes in one atomic
 * save and translates the failing step into a message. Both refuse an empty take, the first with
 * an empty result, the second with an error.
 */
#include "TakeArchive.h"

#include "AtomicFileWrite.h"
#include "ErrorText.h"

#include <QDir>
#include <QFileInfo>

#include <bit>
#include <cstring>

namespace orv {

namespace {

// Element bytes are copied straight from the items, which is the archive's
// little-endian layout only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

// One column: the chosen field of every item, back to back (C order).
template <typename Field>
ByteVector column(const std::vector<CalibCaptureItem>& items, Field CalibCaptureItem::*field)
{
    // Field must be plain data without padding or pointers, because its raw memory becomes the
    // array content.
    constexpr std::size_t size = sizeof(Field);
    ByteVector out(items.size() * size);
    for (std::size_t i = 0; i < items.size(); ++i)
        std::memcpy(out.data() + i * size, &(items[i].*field), size);
    return out;
}

// The length counts UTF-8 bytes, not characters, so Chinese text fills it sooner than ASCII.
ByteVector fixedText(const QString& text, std::size_t length)
{
    const QByteArray utf8 = text.toUtf8();
    return fixedBytes(std::span(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                                static_cast<std::size_t>(utf8.size())),
                      length);
}

template <typename T>
ByteVector scalarBytes(T v)
{
    ByteVector out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}

} // namespace

ByteVector buildTakeNpz(const QString& hand, const QString& gesture,
                        const std::vector<CalibCaptureItem>& items)
{
    if (items.empty())
        return {};
    const std::size_t n = items.size();
    using Shape = std::vector<std::size_t>;
    // An empty shape is NumPy's zero-dimensional scalar, unlike {1}, which would be an array of
    // one element.
    const Shape scalar{};
    const Shape rows{n};

    std::vector<NpzEntry> entries;
    entries.reserve(17);
    // Type, shape and bytes must agree: the product of the shape times the element size is the
    // byte count. For imu_raw, "<i2" with {n, 5, 7} means 2 * 5 * 7 = 70 bytes per item, so
    // changing a field's type or size in CalibCaptureItem means changing its line here.
    auto add = [&entries](const char* name, const char* descr, const Shape& shape, const ByteVector& bytes) {
        entries.push_back(makeNpzEntry(name, descr, shape, bytes));
    };
    // The explicit int64 matters: a plain 2 is an int and would give 4 bytes where "<i8" needs 8.
    add("schema_version.npy", "<i8", scalar, scalarBytes<std::int64_t>(2));
    add("hand.npy", "|S32", scalar, fixedText(hand, 32));
    add("obs_frame.npy", "|S32", scalar, fixedText(QStringLiteral("runtime_rfu_mm_xyzw"), 32));
    add("gesture.npy", "|S32", scalar, fixedText(gesture, 32));
    add("vkrt_json.npy", "|S256", scalar, fixedText(QStringLiteral("vkrt_default.json"), 256));
    add("seq.npy", "<i8", rows, column(items, &CalibCaptureItem::seq));
    add("monotonic_ns.npy", "<i8", rows, column(items, &CalibCaptureItem::monotonic_ns));
    add("phase_id.npy", "<i4", rows, column(items, &CalibCaptureItem::phase_id));
    add("coil_pos_mm.npy", "<f8", Shape{n, 5, 3}, column(items, &CalibCaptureItem::coil_pos_mm));
    add("coil_quat_xyzw.npy", "<f8", Shape{n, 5, 4}, column(items, &CalibCaptureItem::coil_quat_xyzw));
    add("coil_valid.npy", "|u1", Shape{n, 5}, column(items, &CalibCaptureItem::coil_valid));
    add("imu_raw.npy", "<i2", Shape{n, 5, 7}, column(items, &CalibCaptureItem::imu_raw));
    add("imu_acc_g.npy", "<f8", Shape{n, 5, 3}, column(items, &CalibCaptureItem::imu_acc_g));
    add("imu_gyro_dps.npy", "<f8", Shape{n, 5, 3}, column(items, &CalibCaptureItem::imu_gyro_dps));
    add("imu_valid.npy", "|u1", Shape{n, 5}, column(items, &CalibCaptureItem::imu_valid));
    add("tx_ahrs_quat_xyzw.npy", "<f8", Shape{n, 4}, column(items, &CalibCaptureItem::tx_ahrs_quat_xyzw));
    add("tx_ahrs_valid.npy", "|u1", rows, column(items, &CalibCaptureItem::tx_ahrs_valid));
    return buildStoredZip(entries);
}

bool writeTakeNpz(const QString& path, const QString& hand, const QString& gesture,
                  const std::vector<CalibCaptureItem>& items, QString* error)
{
    // Tested before the folder is made, so an empty take leaves nothing on disk.
    if (items.empty()) {
        setError(error, QStringLiteral("无有效帧，不写 npz"));
        return false;
    }
    const ByteVector archive = buildTakeNpz(hand, gesture, items);

    // A folder that cannot be made shows up as the open failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());

    const QByteArray bytes(reinterpret_cast<const char*>(archive.data()), qsizetype(archive.size()));
    QString why;
    SaveStep step = SaveStep::Open;
    // The step tells which stage failed, and the message is chosen by it; an open failure is
    // reported with the path alone, the others add the reason.
    if (!saveFileAtomically(path, bytes, &why, &step)) {
        switch (step) {
        case SaveStep::Open:
            setError(error, QStringLiteral("无法写入 %1").arg(path));
            break;
        case SaveStep::Write:
        case SaveStep::Check:
            // The two-argument arg() fills both markers in one pass, so a %2 inside the path is
            // not replaced by the reason.
            setError(error, QStringLiteral("写入不完整 %1: %2").arg(path, why));
            break;
        case SaveStep::Commit:
            setError(error, QStringLiteral("commit 失败 %1: %2").arg(path, why));
            break;
        }
        return false;
    }
    return true;
}

} // namespace orv
