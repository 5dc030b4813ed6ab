/*
 * Sorts the typed send-rate text into refused, unfinished and finished input.
 */
#include "SendRateValidator.h"

#include <QRegularExpression>

namespace orv {

QValidator::State SendRateValidator::validate(QString& input, int&) const
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{0,3})\\s*(h|hz)?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(input);
    if (!m.hasMatch())
        return Invalid;
    const QString digits = m.captured(1);
    // A unit without a number is refused, while an empty field may still be filled.
    if (digits.isEmpty())
        return m.capturedLength(2) > 0 ? Invalid : Intermediate;
    const int v = digits.toInt();
    if (v > 240)
        return Invalid;
    // "0" may still become "05", and "120h" is one letter short of "120Hz", so both stay editable.
    if (v < 1 || m.captured(2).compare(QStringLiteral("h"), Qt::CaseInsensitive) == 0)
        return Intermediate;
    return Acceptable;
}

} // namespace orv
