#pragma once
#include "messages/Message.h"

namespace halvane
{

// Something messages can be posted or sent to: a window, or a fake in tests.
class MessageTarget
{
  public:
    virtual ~MessageTarget();

    // From any thread: queues the message for the target's own thread and
    // returns at once. False when the target takes no more messages; the
    // payload is then freed here.
    virtual bool post(Message message) = 0;

    // Handles the message before it returns and gives the handler's result;
    // from another thread it waits for the target's thread. 0 when the target
    // is gone. Never send while holding a lock the target's thread may need.
    virtual std::intptr_t send(Message& message) = 0;
};

} // namespace halvane
