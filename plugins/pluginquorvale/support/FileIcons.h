#ifndef MAVRIN_QUORVALE_FILEICONS_H
#define MAVRIN_QUORVALE_FILEICONS_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The extensions that have an image "/fileicons/<ext>.png" in the resource
// archive, each between ";" (exact case). The build draws one icon for each.
namespace FileIcons {

inline const std::string LIST =
    ";ai;aiff;bz;c;chm;conf;cpp;css;csv;deb;divx;doc;file;gif;gz;hlp;htm;html;iso;jpeg;jpg;js;mov;mp3;mpg;odc;odf;"
    "odg;odi;odp;ods;odt;ogg;pdf;pgp;php;pl;png;ppt;ps;py;ram;rar;rb;rm;rpm;rtf;sql;swf;sxc;sxd;sxi;sxw;tar;tex;tgz;"
    "txt;vcf;wav;wma;wmv;xls;xml;xpi;xvid;zip;";

inline bool hasIcon(const std::string& extension)
{
    return !extension.empty() && LIST.find(";" + extension + ";") != std::string::npos;
}

} // namespace FileIcons
} // namespace Quorvale
} // namespace Mavrin

#endif
