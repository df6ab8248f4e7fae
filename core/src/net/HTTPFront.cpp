// Placeholder until the web server lands: starts nothing.
#include "Mavrin/Net/HTTPFront.h"

namespace Mavrin {
namespace Net {

class HTTPFrontImpl
{
};

HTTPFront::HTTPFront() {}
HTTPFront::~HTTPFront() {}

bool HTTPFront::start(std::string&)
{
    return true;
}

void HTTPFront::stop() {}

int HTTPFront::port() const
{
    return 0;
}

} // namespace Net
} // namespace Mavrin
