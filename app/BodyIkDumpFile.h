// The body-IK dump file of one dump: created under the data root's
// "body_ik_dumps" with the "BIK1" header, one record appended per body IK
// step, closed with its record count in the run log. A file is never
// overwritten: a second dump in the same second is named with "_2", "_3", ...
//
// Thread: GUI thread (the body IK step runs there).
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace orv {

class BodyIkDumpFile {
public:
    using LogSink = std::function<void(const QString& line)>;
    using WallClock = std::function<QDateTime()>;

    // now (local wall-clock time) names the file and stamps the records;
    // empty means the current time.
    explicit BodyIkDumpFile(LogSink log, WallClock now = {});

    // A running dump is kept and its file reported.
    bool start(QString* path, QString* error = nullptr);
    void stop();
    bool isActive() const { return m_file != nullptr; }
    std::int64_t recordCount() const { return m_records; }
    // A failed write costs the record (not counted), never the step.
    void append(const float pico[30][10], bool leftValid, const float left[22][7], bool rightValid,
                const float right[22][7], const float positions[64][3], const float rotations[64][4]);

private:
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTime(); }

    LogSink m_log;
    WallClock m_now;
    std::unique_ptr<QFile> m_file;
    std::int64_t m_records = 0;
};

} // namespace orv
