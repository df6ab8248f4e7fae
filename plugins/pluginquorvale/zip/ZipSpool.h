#ifndef MAVRIN_QUORVALE_ZIPSPOOL_H
#define MAVRIN_QUORVALE_ZIPSPOOL_H

#include <mutex>
#include <string>

namespace Mavrin {
namespace Quorvale {

// The folder of the plug-in's data where zip archives are written and sent
// from ("spool" in the data folder; never a share), and the bytes they may
// take together. A job reserves room before it writes and gives back what it
// did not use; a finished archive holds its size until it is sent or dropped.
class ZipSpool
{
public:
    // The default of ZipSpoolBytes: 2 GiB.
    static constexpr unsigned long long DefaultBytes = 2147483648ULL;

    ZipSpool(const std::string& folder, unsigned long long limit);

    ZipSpool(const ZipSpool&) = delete;
    ZipSpool& operator=(const ZipSpool&) = delete;

    const std::string& folder() const { return m_folder; }
    unsigned long long limit() const { return m_limit; }
    unsigned long long used() const;
    // True when no reservation can succeed any more.
    bool full() const;

    // Moves a holder's reservation from held to wanted bytes; growing fails,
    // changing nothing, when the total would pass the limit.
    bool resize(unsigned long long& held, unsigned long long wanted);
    // Gives back everything the holder has.
    void release(unsigned long long& held);

    // Makes the folder (owner only) and removes what an earlier run left in
    // it; the number of files removed.
    int prepare();
    // The ZipSpoolBytes setting, its default when missing or not a count of bytes.
    static unsigned long long configuredLimit();

private:
    const std::string m_folder;
    const unsigned long long m_limit;
    mutable std::mutex m_mutex;
    unsigned long long m_used;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
