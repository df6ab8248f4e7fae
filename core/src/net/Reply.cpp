/*
 * Releases what a response holds once its last reference goes, by closing a file body's descriptor
 * and posting a send's completion message, and strips header values of control characters.
 */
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

std::string headerSafe(const std::string& text, const std::string& alsoDropped)
{
    std::string safe;
    safe.reserve(text.size());
    for (char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f && alsoDropped.find(c) == std::string::npos)
            safe += c;
    }
    return safe;
}

} // namespace Net
} // namespace Mavrin
