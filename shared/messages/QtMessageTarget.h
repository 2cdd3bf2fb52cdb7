#pragma once
// Delivery of messages to Qt objects on their own thread (the user-interface
// thread for every window) through queued events.
#include "messages/MessageTarget.h"

#include <QObject>

#include <functional>
#include <memory>

namespace halvane
{

namespace detail
{
struct TargetState;
}

// A weak reference to a QtMessageTarget that any thread may keep and use
// after the target is gone: posting then fails and frees the payload.
class MessageTargetHandle final : public MessageTarget
{
  public:
    MessageTargetHandle() = default;
    explicit MessageTargetHandle(std::shared_ptr<detail::TargetState> state);

    bool post(Message message) override;
    std::intptr_t send(Message& message) override;
    bool alive() const;

  private:
    std::shared_ptr<detail::TargetState> m_state;
};

// The message side of a window. It is a child of its owner (so it lives on
// the owner's thread and dies with it) and is found by the owner's address,
// so code that holds a QWidget* (as the host record's main window) can post
// to it. One target per owner; a newer one replaces the older in the look-up.
class QtMessageTarget final : public QObject, public MessageTarget
{
  public:
    // The handler runs on the owner's thread. Whatever payload it leaves in
    // the message is freed after it returns.
    using Handler = std::function<std::intptr_t(Message&)>;

    QtMessageTarget(QObject* owner, Handler handler);
    ~QtMessageTarget() override;

    bool post(Message message) override;
    std::intptr_t send(Message& message) override;
    MessageTargetHandle handle() const;

  protected:
    bool event(QEvent* event) override;

  private:
    friend class MessageTargetHandle;
    QObject* m_owner;
    Handler m_handler;
    std::shared_ptr<detail::TargetState> m_state;
};

// The handle of the target owned by `window`; a dead handle when it has none.
MessageTargetHandle messageTargetOf(const QObject* window);

// Post and send by window, as the host and the plug-ins address the main frame.
bool PostMessageTo(const QObject* window, Message message);
std::intptr_t SendMessageTo(const QObject* window, Message& message);

} // namespace halvane
