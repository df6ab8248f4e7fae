#include "store/OEMShareLoader.h"

namespace Mavrin {
namespace Quorvale {

OEMShareLoader1 gosl;

} // namespace Quorvale
} // namespace Mavrin
