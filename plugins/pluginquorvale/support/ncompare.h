#ifndef MAVRIN_QUORVALE_NCOMPARE_H
#define MAVRIN_QUORVALE_NCOMPARE_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The name order of the share pages, natural: bytes compared case-blind
// (tolower of the C locale, as unsigned values), runs of digits by their
// value ("_2" before "_10"), a proper prefix first; names of the same value
// ("01", "1") by their bytes. Names equal but for case are equivalent, so a
// map keeps the first of them.
struct ncompare
{
    bool operator()(const std::string& left, const std::string& right) const;

    // The name's sort key, appended to out: bytewise (as unsigned values,
    // as std::string compares) keys order names as the operator does, and
    // equal keys mark equivalent names. A sort computes each key once
    // instead of lowering both names in every comparison.
    static void appendKey(std::string& out, const std::string& name);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
