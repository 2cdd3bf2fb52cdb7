/*
 * Holds the one mutex QueueCall locks while queuing and again before running.
 */
#include "messages/QueuedCall.h"

namespace halvane::detail
{
std::mutex& queuedCallOrder()
{
    static std::mutex order;
    return order;
}
} // namespace halvane::detail
