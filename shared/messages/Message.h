#pragma once
// A message as windows and workers pass it: a number, two plain parameters and
// an optional heap payload. Whoever holds the Message owns the payload; a
// successful post hands it to the receiver, and a message that is never
// handled frees it when it is dropped.
#include "messages/RegisteredMessages.h"

#include <cstdint>
#include <memory>
#include <string>

namespace halvane
{

// Payloads that cross library boundaries are declared in the shared library
// with an out-of-line destructor, so one type identity exists in the process.
class MessagePayload
{
  public:
    virtual ~MessagePayload();
};

// One text line (the action log's lines).
class TextPayload : public MessagePayload
{
  public:
    explicit TextPayload(std::string value);
    ~TextPayload() override;
    std::string text;
};

// A title and a detail line (the splash window's description).
class TextPairPayload : public MessagePayload
{
  public:
    TextPairPayload(std::string titleText, std::string detailText);
    ~TextPairPayload() override;
    std::string title;
    std::string detail;
};

struct Message
{
    MessageId id = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::unique_ptr<MessagePayload> payload;

    Message() = default;
    Message(MessageId messageId, std::uintptr_t w = 0, std::intptr_t l = 0,
            std::unique_ptr<MessagePayload> heapPayload = nullptr)
        : id(messageId), wParam(w), lParam(l), payload(std::move(heapPayload))
    {
    }

    // Null when there is no payload or it is of another type.
    template <class T> T* payloadAs() const { return dynamic_cast<T*>(payload.get()); }

    // Takes the payload over when it is a T; null otherwise (the payload stays).
    template <class T> std::unique_ptr<T> takePayload()
    {
        T* typed = dynamic_cast<T*>(payload.get());
        if (!typed)
            return nullptr;
        payload.release();
        return std::unique_ptr<T>(typed);
    }
};

} // namespace halvane
