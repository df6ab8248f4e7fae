#ifndef MAVRIN_QUORVALE_OEMSHARELOADER_H
#define MAVRIN_QUORVALE_OEMSHARELOADER_H

#include "store/OEMShareLoader1.h"

namespace Mavrin {
namespace Quorvale {

// The process-wide device share loader, built when the library is loaded.
extern OEMShareLoader1 gosl;

} // namespace Quorvale
} // namespace Mavrin

#endif
