#ifndef MAVRIN_NET_ERRNOSTATUS_H
#define MAVRIN_NET_ERRNOSTATUS_H

namespace Mavrin {
namespace Net {

// The HTTP status a failed file operation is answered with: 404 for a missing
// path, 403 for a refused one, 409 for a conflict, 507 for a full disk, 500
// for the rest.
int statusForErrno(int error);

} // namespace Net
} // namespace Mavrin

#endif
