#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace Data {

Message::Message() {}

Message::Message(const std::string& dest, const std::string& op) : destination(dest), operation(op) {}

void Message::setRawData(const char* bytes, unsigned long long length)
{
    body.reset(new RawData(bytes, length));
}

} // namespace Data
} // namespace Mavrin
