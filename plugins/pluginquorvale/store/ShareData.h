#ifndef MAVRIN_QUORVALE_SHAREDATA_H
#define MAVRIN_QUORVALE_SHAREDATA_H

#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "store/Quorvale.h"

namespace Mavrin {
namespace Quorvale {

// One share of the device configuration: the share record (shared with
// whoever looked it up) and its device users with their mode, 0 for reading
// and 1 for writing. A public share has no users.
struct ShareData
{
    boost::shared_ptr<Quorvale> share;
    std::vector<std::pair<std::string, int> > users;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
