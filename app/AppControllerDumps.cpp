// Diagnostic dumps: the raw serial dump folder of the running gloves and the
// "BIK1" body-IK dump file. GUI thread.
#include "AppController.h"

#include "BodyTrackingStep.h"
#include "RawDumpSession.h"




namespace orv {

bool AppController::startRawDump(QString* dir, QString* error)
{
    return m_rawDump->start(m_outputSettings.storageDirectory, dir, error);
}

void AppController::stopRawDump()
{
    m_rawDump->stop();
}

bool AppController::startBodyIkDump(QString* path, QString* error)
{
    return m_body->dump().start(path, error);
}

void AppController::stopBodyIkDump()
{
    m_body->dump().stop();
}

} // namespace orv
