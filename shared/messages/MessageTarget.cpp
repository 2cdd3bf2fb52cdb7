/*
 * Anchors the destructors of the payload types and the target interface in one library, so
 * dynamic_cast on a payload sees one type identity throughout the process.
 */
#include "messages/MessageTarget.h"

namespace halvane
{

MessagePayload::~MessagePayload() = default;

TextPayload::TextPayload(std::string value) : text(std::move(value)) {}
TextPayload::~TextPayload() = default;

TextPairPayload::TextPairPayload(std::string titleText, std::string detailText)
    : title(std::move(titleText)), detail(std::move(detailText))
{
}
TextPairPayload::~TextPairPayload() = default;

MessageTarget::~MessageTarget() = default;

} // namespace halvane
