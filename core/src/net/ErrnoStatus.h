#ifndef MAVRIN_NET_ERRNOSTATUS_H
#define MAVRIN_NET_ERRNOSTATUS_H

namespace Mavrin {
namespace Net {

// The HTTP status a failed file operation is answered with: `missing` for a
// missing path (404, or 409 where WebDAV reads it as a missing parent), 403
// for a refused one, 409 for a conflict, 507 for a full disk, `tooLarge` for
// a file beyond the file system's size (WebDAV says 507), 500 for the rest.
int statusForErrno(int error, int missing = 404, int tooLarge = 500);

} // namespace Net
} // namespace Mavrin

#endif
