#pragma once
// A call run later on a QObject's own thread through its event queue, as QMetaObject::invokeMethod queues it. Qt's
// queue orders what the caller wrote before the call, but its lock is a futex the thread checker cannot see (Qt is
// not built for it), so every value handed over this way looked written and read at once. The call is queued under
// one of our locks and takes it before it runs, which orders it for the checker too.
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace halvane
{
namespace detail
{
std::mutex& queuedCallOrder();
}

// False when the receiver cannot take queued calls (as invokeMethod answers).
template <class F> bool QueueCall(QObject* receiver, F&& call)
{
    std::lock_guard queued(detail::queuedCallOrder());
    return QMetaObject::invokeMethod(
        receiver,
        [call = std::forward<F>(call)]() mutable
        {
            {
                std::lock_guard ordered(detail::queuedCallOrder());
            }
            call();
        },
        Qt::QueuedConnection);
}
} // namespace halvane
