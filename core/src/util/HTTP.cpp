/*
 * Builds the pieces of HTTP replies. Dates in the three HTTP formats are written from, and read
 * back to, seconds since the epoch. A file name's extension is mapped to a content type through a
 * table built once. Replies are filled with an XML result, a raw body or picture validators.
 * appendHttpDate and parseHttpDate share the MONTHS names, so a written date parses back to the
 * same second.
 */
#include <cstdio>
#include <ctime>
#include <map>

#include <Poco/String.h>

#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/XmlText.h"
#include "util/ETag.h"

namespace Mavrin {
namespace Util {
namespace HTTP {

namespace {

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

typedef std::map<std::string, std::string> TypeMap;

const TypeMap& contentTypes()
{
    // The table is a function-local static built on first use. Its keys are lower case because
    // lookups lowercase the extension first.
    static const TypeMap types = {
        {"html", "text/html"}, {"htm", "text/html"}, {"css", "text/css"}, {"js", "application/javascript"},
        {"json", "application/json"}, {"xml", "text/xml"}, {"txt", "text/plain"}, {"csv", "text/csv"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"}, {"png", "image/png"},
        {"gif", "image/gif"}, {"bmp", "image/bmp"}, {"ico", "image/x-icon"}, {"svg", "image/svg+xml"},
        {"webp", "image/webp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
        // Camera raw formats: one type, so that the gallery and the pre-cache treat them as pictures.
        {"cr2", "image/raw"}, {"cr3", "image/raw"}, {"crw", "image/raw"}, {"nef", "image/raw"},
        {"nrw", "image/raw"}, {"arw", "image/raw"}, {"srf", "image/raw"}, {"sr2", "image/raw"},
        {"dng", "image/raw"}, {"orf", "image/raw"}, {"raf", "image/raw"}, {"rw2", "image/raw"},
        {"rwl", "image/raw"}, {"pef", "image/raw"}, {"srw", "image/raw"}, {"raw", "image/raw"},
        {"3fr", "image/raw"}, {"erf", "image/raw"}, {"kdc", "image/raw"}, {"mrw", "image/raw"},
        {"x3f", "image/raw"}, {"mos", "image/raw"}, {"iiq", "image/raw"},
        {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"wav", "audio/wav"},
        {"flac", "audio/flac"}, {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"wma", "audio/x-ms-wma"},
        {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"webm", "video/webm"}, {"mkv", "video/x-matroska"},
        {"avi", "video/x-msvideo"}, {"mov", "video/quicktime"}, {"mpg", "video/mpeg"}, {"mpeg", "video/mpeg"},
        {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"gz", "application/gzip"},
        {"tar", "application/x-tar"}, {"swf", "application/x-shockwave-flash"},
        {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
        {"eot", "application/vnd.ms-fontobject"},
    };
    return types;
}

} // namespace

void appendHttpDate(std::string& out, long long seconds)
{
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::time_t when = static_cast<std::time_t>(seconds);
    // gmtime_r gives UTC parts, which is why the text says GMT; 0 seconds gives "Thu, 01 Jan 1970
    // 00:00:00 GMT".
    struct tm parts;
    ::gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[parts.tm_wday], parts.tm_mday,
                  MONTHS[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    out += text;
}

std::string httpDate(long long seconds)
{
    std::string text;
    appendHttpDate(text, seconds);
    return text;
}

bool parseHttpDate(const std::string& text, long long& seconds)
{
    const std::string trimmed = Poco::trim(text);
    char weekday[16] = {0}, month[4] = {0}, zone[4] = {0};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    // Each form must fill all its fields, and %n must land at the end of the trimmed text, so any
    // trailing text rejects the date. The first two forms also need the zone GMT; asctime has no
    // zone and is read as UTC.
    bool read = false;
    // IMF-fixdate, the obsolete RFC 850 form, asctime.
    if (std::sscanf(trimmed.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", weekday, &day, month,
                    &year, &hour, &minute, &second, zone, &used) == 8)
        read = std::string(zone) == "GMT";
    else if (std::sscanf(trimmed.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3[A-Z]%n", weekday, &day,
                         month, &year, &hour, &minute, &second, zone, &used) == 8)
    {
        read = std::string(zone) == "GMT";
        // RFC 850 years have two digits: 94 becomes 1994, and 69 becomes 2069.
        year += year < 70 ? 2000 : 1900;
    }
    else if (std::sscanf(trimmed.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour,
                         &minute, &second, &year, &used) == 7)
        read = true;
    if (!read || used != static_cast<int>(trimmed.size()))
        return false;
    int monthIndex = -1;
    // Month names match case-sensitively, so "jan" fails.
    for (int m = 0; m < 12; ++m)
        if (std::string(month) == MONTHS[m])
            monthIndex = m;
    // A second of 60 is let through for a leap second, and timegm carries it into the next minute.
    // Years before 1970 are refused, so seconds is never negative.
    if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970)
        return false;
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = monthIndex;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    seconds = static_cast<long long>(::timegm(&parts));
    return true;
}

std::string getXMLResult(const std::string& operation, bool success, const std::string& message)
{
    // Operation and message are escaped; success is the literal true or false.
    return "<result><operation>" + xmlEscape(operation) + "</operation><success>" +
           (success ? "true" : "false") + "</success><message>" + xmlEscape(message) + "</message></result>";
}

std::string getHTTPContentType(const std::string& fileName)
{
    // Only the base name after the last slash or backslash is searched for a dot, so "a.b/file"
    // has no extension. A trailing dot also falls back to application/octet-stream. The extension
    // is lowercased, so "IMG.JPG" gives image/jpeg.
    const std::string::size_type slash = fileName.find_last_of("/\\");
    const std::string baseName = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::string::size_type dot = baseName.rfind('.');
    if (dot == std::string::npos || dot + 1 == baseName.size())
        return "application/octet-stream";
    const TypeMap::const_iterator type = contentTypes().find(Poco::toLower(baseName.substr(dot + 1)));
    return type == contentTypes().end() ? "application/octet-stream" : type->second;
}

void loadRawData(boost::shared_ptr<Mavrin::Data::Message>& reply, const boost::shared_ptr<Mavrin::Data::RawData>& data,
                 const std::string& contentType)
{
    // The block is shared, not copied: pictures come straight from the cache.
    reply->body = data ? data : boost::shared_ptr<Mavrin::Data::RawData>(new Mavrin::Data::RawData());
    // A null data still gets an empty body, so the 200 reply carries a body in either case.
    MessageUtil::addHTTPResponse(reply, 200, contentType);
}

void setPictureValidators(boost::shared_ptr<Mavrin::Data::Message>& answer, const struct stat& file,
                          const std::string& mark)
{
    Mavrin::Data::VariantRow& response = (*answer)["HTTPResponse"];
    // The mark goes between an opening quote and strongETag's text from its second character on,
    // so the same file yields a different ETag for each mark.
    response["ETag"] = Mavrin::Data::VariantField("\"" + mark + strongETag(file).substr(1));
    // Last-Modified uses the whole seconds of the modification time; the nanoseconds are dropped.
    response["Last-Modified"] =
        Mavrin::Data::VariantField(httpDate(static_cast<long long>(file.st_mtim.tv_sec)));
}

} // namespace HTTP
} // namespace Util
} // namespace Mavrin
