#ifndef MAVRIN_TESTS_CORE_TEMPFOLDER_H
#define MAVRIN_TESTS_CORE_TEMPFOLDER_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

namespace Mavrin {
namespace Test {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts content in place of what the file held, made executable when asked.
// Throws std::runtime_error when the file cannot be opened for writing.
inline void writeFile(const std::string& path, const std::string& content, bool executable = false)
{
    {
        std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot write " + path);
        out << content;
    }
    if (executable)
        Poco::File(path).setExecutable(true);
}

// A fresh folder under the system temp folder, removed with everything in it.
// path() is the real path (no symbolic link in it), without a trailing "/".
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = Poco::Path::temp() + "mavrin-test-XXXXXX";
        char* made = ::mkdtemp(&pattern[0]);
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        char* real = ::realpath(made, 0);
        m_path = real;
        ::free(real);
    }
    ~TempFolder()
    {
        try
        {
            Poco::File(m_path).remove(true);
        }
        catch (...)
        {
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::string makeFolder(const std::string& name) const
    {
        Poco::File(*this / name).createDirectories();
        return *this / name;
    }
    std::string writeFile(const std::string& name, const std::string& content) const
    {
        Test::writeFile(*this / name, content);
        return *this / name;
    }

private:
    std::string m_path;
};

} // namespace Test
} // namespace Mavrin

#endif
