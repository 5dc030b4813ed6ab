// HandWorker: channels whose cached parameter file the runtime refused are
// downloaded again from the glove before streaming starts (worker thread).
#include "HandWorker.h"

#include "ParamDownload.h"

namespace orv {

bool HandWorker::refetchRefusedChannels(ParamSet* params, LinkAbort* abort, QString* error)
{
    bool refetched = false;
    for (int c = 0; c < kRxChannels; ++c) {
        if (params->rxPaths[c].isEmpty() || m_runtime->channelHasParameters(c))
            continue;
        if (abort->aborted())
            return true;
        emit statusMessage(QStringLiteral("[%1] 通道%2 的缓存参数被拒绝，重新下载...").arg(sideTag()).arg(c));
        QString why;
        if (redownloadRxChannel(m_port, params, c, &why, *m_paramTimeouts, abort)) {
            emit statusMessage(QStringLiteral("[%1] 通道%2 已重新下载").arg(sideTag()).arg(c));
            refetched = true;
        } else if (!abort->aborted()) {
            emit statusMessage(QStringLiteral("[warn] [%1] %2，该通道无数据").arg(sideTag(), why));
        }
    }
    return !refetched || createRuntime(params->paths(), params->hand, error);
}

} // namespace orv
