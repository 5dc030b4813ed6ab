// Validator of the output dialog's send-rate field: 1..240, with or without
// "Hz" in any letter case, so a preset's text and what the inline completion
// writes into the field count as finished input. GUI thread.
#pragma once

#include <QValidator>

namespace orv {

class SendRateValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

} // namespace orv
