// Output settings: applying a whole record to the output coordinator and the
// transport bar's recording switch. GUI thread.
#include "AppController.h"

#include "OutputCoordinator.h"
#include "UdpDatagrams.h"

namespace orv {

void AppController::applyOutputSettings(const OutputSettings& settings)
{
    m_outputSettings = settings;
    if (m_outputSettings.targetPort < 1 || m_outputSettings.targetPort > 65535)
        m_outputSettings.targetPort = kDefaultUdpTargetPort;
    const OutputSettings& s = m_outputSettings;

    m_output->setTarget(s.targetIp, static_cast<quint16>(s.targetPort));
    m_output->setStreamMode(s.udpMode);
    m_output->setCoordMode(s.coordFrame);
    m_output->setRateHz(s.sendHz);
    m_output->setEnabled(s.udpEnabled);
    m_output->setStorageDir(s.storageDirectory);
    m_output->setRecordFormat(s.recordFileFormat);
    // A start the coordinator refused at once leaves the request off.
    if (!m_output->setRecording(s.record))
        m_outputSettings.record = m_output->recordingRequested();
    syncRecordState();

    log(QStringLiteral("出口设置: UDP=%1 mode=%2 coord=%3 %4Hz %5:%6 record=%7 fmt=%8 dir=%9")
            .arg(s.udpEnabled ? QStringLiteral("on") : QStringLiteral("off"))
            .arg(udpModeName(s.udpMode))
            .arg(s.coordFrame != 0 ? QStringLiteral("inertial") : QStringLiteral("IK"))
            .arg(s.sendHz)
            .arg(s.targetIp)
            .arg(s.targetPort)
            .arg(s.record ? QStringLiteral("on") : QStringLiteral("off"))
            .arg(s.recordFileFormat == kRecordFormatBvh ? QStringLiteral("BVH") : QStringLiteral("CSV"))
            .arg(s.storageDirectory.isEmpty() ? QStringLiteral("(未设置)") : s.storageDirectory));
}

void AppController::setTransportRecording(bool on)
{
    if (on && m_state.playbackOpen) {
        log(QStringLiteral("回放模式中无法录制"));
        syncRecordState();
        return;
    }
    if (on == m_outputSettings.record) {
        syncRecordState();
        return;
    }
    m_outputSettings.record = on;
    const bool accepted = m_output->setRecording(on);
    m_outputSettings.record = m_output->recordingRequested();
    syncRecordState();
    if (!accepted) {
        // The coordinator has said why. The bar shows the switch pressed, so
        // tell it the recording is off even though the state did not change.
        emit csvRecordProgress(m_state.recording, m_state.recordedFrames);
        emitState();
        return;
    }
    log(QStringLiteral("运输栏录制: %1").arg(on ? QStringLiteral("开") : QStringLiteral("关")));
}

} // namespace orv
