/*
 * Builds messages with a destination and operation. setRawData replaces the body with a new
 * RawData, either copying raw bytes or moving a string in.
 */
#include "Mavrin/Data/Message.h"

#include <utility>

namespace Mavrin {
namespace Data {

Message::Message() {}

Message::Message(const std::string& dest, const std::string& op) : destination(dest), operation(op) {}

void Message::setRawData(const char* bytes, unsigned long long length)
{
    body.reset(new RawData(bytes, length));
}

void Message::setRawData(std::string&& bytes)
{
    body.reset(new RawData(std::move(bytes)));
}

} // namespace Data
} // namespace Mavrin
