// Waits over QTest's event-loop wait.
#include "Wait.h"

#include <QTest>

namespace orv::testsupport {

bool waitUntil(const std::function<bool()>& done, int guardMs)
{
    return QTest::qWaitFor(done, guardMs);
}

void spinFor(int ms)
{
    QTest::qWait(ms);
}

} // namespace orv::testsupport
