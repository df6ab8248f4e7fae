// Placeholder until profiles land.
#include "Mavrin/API/ProfileManager.h"

namespace Mavrin {
namespace API {
namespace ProfileManager {

void ensureOwnerPassword() {}

} // namespace ProfileManager
} // namespace API
} // namespace Mavrin
