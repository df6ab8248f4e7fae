// Operations whose work is not built yet: each is registered so the table
// keeps its full order, and answers nothing yet. Remove a body here when its
// real handler lands.
#include "service/QuorvalePlugin.h"

namespace Mavrin {
namespace Quorvale {


} // namespace Quorvale
} // namespace Mavrin
