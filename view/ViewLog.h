// The view's logging category "orv.view" (developer diagnostics and the
// "[viz]" lines). Any thread.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcView)
