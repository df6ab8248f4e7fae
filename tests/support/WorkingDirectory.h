#ifndef MAVRIN_TEST_WORKINGDIRECTORY_H
#define MAVRIN_TEST_WORKINGDIRECTORY_H

#include <string>

namespace Mavrin {
namespace Test {

// Runs the test inside another working directory while it lives and goes
// back to the old one on destruction. ok() is false when the change failed;
// the test then still runs where it was.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::string& folder);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok;
};

} // namespace Test
} // namespace Mavrin

#endif
