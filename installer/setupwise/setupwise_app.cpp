/*
 * Runs the wizard's dialog and keeps its result, under a named lock that admits one instance at a
 * time.
 */
#include "installer/setupwise/setupwise_app.h"

#include "installer/setupwise/setupwise_dlg.h"
#include "platform/base/named_mutex.h"

bool CSetupwiseApp::InitInstance(qv::platform::EventLoop& loop) {
    qv::platform::NamedMutex instance(SETUPWISE_INSTANCE_LOCK);
    auto lock = instance.TryAcquire();
    // Only a timeout, meaning that another instance holds the lock, ends the start; after any
    // other lock error the wizard still runs.
    if (!lock && lock.error().win32 == qv::platform::win32::kWaitTimeout) return false;
    CSetupwiseDlg dialog(m_system, m_languageId, m_host);
    // The lock is a local, so it is held until the dialog has closed.
    m_result = dialog.DoModal(loop);
    return true;
}
