#include "messages/QtMessageTarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace halvane
{

namespace detail
{
// Shared between a target and its handles. The target pointer is cleared
// under the mutex before the target's QObject part is destroyed, and every
// post happens under the same mutex, so no event is queued to a dead object.
struct TargetState
{
    std::mutex mutex;
    QtMessageTarget* target = nullptr;
};
} // namespace detail

namespace
{
const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent final : public QEvent
{
  public:
    explicit MessageEvent(Message posted) : QEvent(kMessageEvent), owned(std::move(posted)) {}
    MessageEvent(Message* sent, std::promise<std::intptr_t> result)
        : QEvent(kMessageEvent), borrowed(sent), reply(std::move(result))
    {
    }

    // Posted: the event owns the message, so a message never handled (its
    // target died first) frees its payload with the event.
    Message owned;
    // Sent from another thread: the sender waits and keeps its message.
    Message* borrowed = nullptr;
    std::optional<std::promise<std::intptr_t>> reply; // dropped unanswered: the sender sees 0
};

struct OwnerTable
{
    std::mutex mutex;
    std::unordered_map<const QObject*, std::weak_ptr<detail::TargetState>> byOwner;
};

OwnerTable& owners()
{
    static OwnerTable* table = new OwnerTable; // outlives every window at exit
    return *table;
}

bool postThrough(const std::shared_ptr<detail::TargetState>& state, Message message)
{
    if (!state)
        return false;
    std::lock_guard lock(state->mutex);
    if (!state->target)
        return false;
    QCoreApplication::postEvent(state->target, new MessageEvent(std::move(message)));
    return true;
}

std::intptr_t sendThrough(const std::shared_ptr<detail::TargetState>& state, Message& message,
                          const std::function<std::intptr_t(Message&)>* directHandler)
{
    if (!state)
        return 0;
    std::unique_lock lock(state->mutex);
    QtMessageTarget* target = state->target;
    if (!target)
        return 0;
    if (QThread::currentThread() == target->thread())
    {
        lock.unlock();
        // A copy, so a handler that destroys its own target does not run on a dead function.
        std::function<std::intptr_t(Message&)> handler = *directHandler;
        return handler ? handler(message) : 0;
    }
    std::promise<std::intptr_t> promise;
    std::future<std::intptr_t> result = promise.get_future();
    QCoreApplication::postEvent(target, new MessageEvent(&message, std::move(promise)));
    lock.unlock();
    try
    {
        return result.get();
    }
    catch (const std::future_error&)
    {
        return 0; // the target was destroyed before it handled the message
    }
}
} // namespace

MessageTargetHandle::MessageTargetHandle(std::shared_ptr<detail::TargetState> state) : m_state(std::move(state)) {}

bool MessageTargetHandle::post(Message message)
{
    return postThrough(m_state, std::move(message));
}

std::intptr_t MessageTargetHandle::send(Message& message)
{
    if (!m_state)
        return 0;
    std::function<std::intptr_t(Message&)> handler;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->target)
            return 0;
        // Only read on the target's own thread, where the target cannot die meanwhile.
        if (QThread::currentThread() == m_state->target->thread())
            handler = m_state->target->m_handler;
    }
    return sendThrough(m_state, message, &handler);
}

bool MessageTargetHandle::alive() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->target != nullptr;
}

QtMessageTarget::QtMessageTarget(QObject* owner, Handler handler)
    : QObject(owner), m_owner(owner), m_handler(std::move(handler)), m_state(std::make_shared<detail::TargetState>())
{
    m_state->target = this;
    if (m_owner)
    {
        OwnerTable& table = owners();
        std::lock_guard lock(table.mutex);
        table.byOwner[m_owner] = m_state;
    }
}

QtMessageTarget::~QtMessageTarget()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->target = nullptr;
    }
    if (m_owner)
    {
        OwnerTable& table = owners();
        std::lock_guard lock(table.mutex);
        auto it = table.byOwner.find(m_owner);
        if (it != table.byOwner.end() && it->second.lock() == m_state)
            table.byOwner.erase(it);
    }
    // QObject's destructor now drops the events still queued, and their payloads with them.
}

bool QtMessageTarget::post(Message message)
{
    return postThrough(m_state, std::move(message));
}

std::intptr_t QtMessageTarget::send(Message& message)
{
    return sendThrough(m_state, message, &m_handler);
}

MessageTargetHandle QtMessageTarget::handle() const
{
    return MessageTargetHandle(m_state);
}

bool QtMessageTarget::event(QEvent* event)
{
    // A message event is built and queued by its poster under this mutex. Taking it here orders this thread's reads
    // after the poster's writes on our side too, not only through Qt's queue lock, whose ordering only Qt sees.
    {
        std::lock_guard lock(m_state->mutex);
    }
    if (event->type() != kMessageEvent)
        return QObject::event(event);
    auto* message = static_cast<MessageEvent*>(event);
    Message& delivered = message->borrowed ? *message->borrowed : message->owned;
    std::intptr_t result = m_handler ? m_handler(delivered) : 0;
    if (message->reply)
    {
        message->reply->set_value(result);
        message->reply.reset();
    }
    return true;
}

MessageTargetHandle messageTargetOf(const QObject* window)
{
    if (!window)
        return {};
    OwnerTable& table = owners();
    std::lock_guard lock(table.mutex);
    auto it = table.byOwner.find(window);
    return it == table.byOwner.end() ? MessageTargetHandle() : MessageTargetHandle(it->second.lock());
}

bool PostMessageTo(const QObject* window, Message message)
{
    return messageTargetOf(window).post(std::move(message));
}

std::intptr_t SendMessageTo(const QObject* window, Message& message)
{
    return messageTargetOf(window).send(message);
}

} // namespace halvane
