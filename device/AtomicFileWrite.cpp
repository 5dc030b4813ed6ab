#include "AtomicFileWrite.h"

#include "ErrorText.h"

#include <QFile>
#include <QSaveFile>

namespace orv {

namespace {

bool failAt(SaveStep step, SaveStep* failedAt, QString* reason, const QString& why)
{
    if (failedAt)
        *failedAt = step;
    return failWith(reason, why);
}

} // namespace

bool saveFileAtomically(const QString& path, const QByteArray& bytes, QString* reason, SaveStep* failedAt)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failAt(SaveStep::Open, failedAt, reason, file.errorString());
    // A full disk or a file size limit shows at the write or at the flush of
    // the buffered rest; either way the old file must stay.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failAt(SaveStep::Write, failedAt, reason, why);
    }
    if (!file.commit())
        return failAt(SaveStep::Commit, failedAt, reason, file.errorString());
    // What a later reader will get.
    QFile check(path);
    if (!check.open(QIODevice::ReadOnly))
        return failAt(SaveStep::Check, failedAt, reason, check.errorString());
    const QByteArray back = check.readAll();
    if (back != bytes)
        return failAt(SaveStep::Check, failedAt, reason,
                      QStringLiteral("写入后文件不完整（%1 / %2 字节）").arg(back.size()).arg(bytes.size()));
    return true;
}

} // namespace orv
