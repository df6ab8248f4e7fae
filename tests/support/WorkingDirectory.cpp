#include "WorkingDirectory.h"

#include <unistd.h>

namespace Mavrin {
namespace Test {

WorkingDirectory::WorkingDirectory(const std::string& folder) : m_ok(false)
{
    char buffer[4096];
    if (::getcwd(buffer, sizeof(buffer)))
        m_previous = buffer;
    m_ok = !m_previous.empty() && ::chdir(folder.c_str()) == 0;
}

WorkingDirectory::~WorkingDirectory()
{
    if (m_ok && ::chdir(m_previous.c_str()) != 0)
    {
        // Nothing sensible is left to do in a destructor.
    }
}

} // namespace Test
} // namespace Mavrin
