#include "net/Reply.h"

#include <unistd.h>

#include "Mavrin/System/MessageDispatcher.h"

namespace Mavrin {
namespace Net {

FileBody::~FileBody()
{
    if (fd >= 0)
        ::close(fd);
}

SendCompletion::~SendCompletion()
{
    if (m_message && Mavrin::Dispatcher())
        Mavrin::Dispatcher()->postMessage(m_message);
}

} // namespace Net
} // namespace Mavrin
