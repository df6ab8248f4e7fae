#ifndef MAVRIN_QUORVALE_LOG_H
#define MAVRIN_QUORVALE_LOG_H

#include <Poco/Logger.h>

namespace Mavrin {
namespace Quorvale {

// The plug-in's one logger, "Quorvalepro", for its store, workers and answers alike.
inline Poco::Logger& logger()
{
    return Poco::Logger::get("Quorvalepro");
}

} // namespace Quorvale
} // namespace Mavrin

#endif
