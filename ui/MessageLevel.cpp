/*
 * Maps message levels to fixed colours for label style sheets and recolours icon pictures.
 */
#include "MessageLevel.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace orv {

QColor levelColor(MessageLevel level)
{
    switch (level) {
    case MessageLevel::Prepare:
        return {91, 155, 213};
    case MessageLevel::Capture:
        return {61, 201, 160};
    case MessageLevel::Busy:
        return {224, 168, 69};
    case MessageLevel::Success:
        return {107, 203, 107};
    case MessageLevel::Failure:
        return {224, 108, 117};
    // Neutral lands here, as does a number cast to the enum from outside its range.
    default:
        return {200, 205, 210};
    }
}

void applyLevelStyle(QLabel* label, MessageLevel level)
{
    if (!label)
        return;
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(levelColor(level).name(QColor::HexRgb)));
}

QIcon tintedIcon(const QString& path, const QColor& colour)
{
    QPixmap pix;
    if (!pix.load(path))
        pix = QIcon(path).pixmap(20, 20);
    else
        pix = pix.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (pix.isNull())
        return {};
    QPixmap out = pix;
    QPainter p(&out);
    // SourceIn takes the new colour but keeps the picture's alpha, so smooth edges stay smooth.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
    p.end();
    return QIcon(out);
}

} // namespace orv
