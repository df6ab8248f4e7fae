// The two device scripts of the share loader. Both are started directly with
// an argument vector, so a group name from the device file is only ever an
// argument and never shell text.

#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>

#include "store/OEMShareLoader1.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// A device without the script has nothing to run: no process is started for
// it (a start costs a whole fork of this process).
bool scriptThere(const char* script, Poco::LogStream& log)
{
    if (::access(script, X_OK) == 0)
        return true;
    log.trace() << "No " << script << " to run" << std::endl;
    return false;
}

} // namespace

void OEMShareLoader1::getGroupUsers(const std::string& group, std::vector<std::string>& users)
{
    Poco::LogStream log(Mavrin::Quorvale::logger());
    log.trace() << "getGroupUsers: ./getGroupUsers.sh " << group << std::endl;
    if (!scriptThere("./getGroupUsers.sh", log))
        return;
    try
    {
        Poco::Process::Args args;
        args.push_back("-groupName");
        args.push_back(group);
        Poco::Pipe output;
        Poco::ProcessHandle child = Poco::Process::launch("./getGroupUsers.sh", args, nullptr, &output, nullptr);
        Poco::PipeInputStream stream(output);
        std::string members;
        Poco::StreamCopier::copyToString(stream, members);
        child.wait();
        log.trace() << "Finished: " << members << std::endl;

        Poco::StringTokenizer names(members, ",", Poco::StringTokenizer::TOK_TRIM);
        for (const std::string& name : names)
            users.push_back(name);
    }
    catch (Poco::Exception& e)
    {
        log.error() << "Error executing command: Error=>" << e.message() << std::endl;
    }
    catch (...)
    {
        log.error() << "getGroupUsers" << "Unknown Exception caught : " << std::endl;
    }
}

void OEMShareLoader1::recreateShares()
{
    Poco::LogStream log(Mavrin::Quorvale::logger());
    if (!scriptThere("./recreateShares.sh", log))
        return;
    try
    {
        Poco::Process::Args args;
        args.push_back(" ");
        Poco::Pipe output;
        Poco::ProcessHandle child = Poco::Process::launch("./recreateShares.sh", args, nullptr, &output, nullptr);
        Poco::PipeInputStream stream(output);
        Poco::NullOutputStream discard;
        Poco::StreamCopier::copyStream(stream, discard);
        const int exitCode = child.wait();
        log.trace() << "RecreateShares Command Finished command successfully->" << exitCode << std::endl;
    }
    catch (Poco::Exception& e)
    {
        log.error() << "Error executing RecreateShares command: Error=>" << e.message() << std::endl;
    }
    catch (...)
    {
        log.error() << "recreateShares" << "Unknown Exception caught running RecreateShares : " << std::endl;
    }
}

} // namespace Quorvale
} // namespace Mavrin
