#ifndef MAVRIN_QUORVALE_NCOMPARE_H
#define MAVRIN_QUORVALE_NCOMPARE_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The name order of the share pages: bytes compared case-blind (tolower of
// the C locale, as unsigned values), a proper prefix first. Names equal but
// for case are equivalent, so a map keeps the first of them.
struct ncompare
{
    bool operator()(const std::string& left, const std::string& right) const;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
