#ifndef MAVRIN_QUORVALE_FILEICONS_H
#define MAVRIN_QUORVALE_FILEICONS_H

#include <string>
#include <string_view>

namespace Mavrin {
namespace Quorvale {

// The extensions that have an image "/fileicons/<ext>.png" in the resource
// archive, each between ";" (exact case). The build draws one icon for each.
namespace FileIcons {

inline const std::string LIST =
    ";ai;aiff;bz;c;chm;conf;cpp;css;csv;deb;divx;doc;file;gif;gz;hlp;htm;html;iso;jpeg;jpg;js;mov;mp3;mpg;odc;odf;"
    "odg;odi;odp;ods;odt;ogg;pdf;pgp;php;pl;png;ppt;ps;py;ram;rar;rb;rm;rpm;rtf;sql;swf;sxc;sxd;sxi;sxw;tar;tex;tgz;"
    "txt;vcf;wav;wma;wmv;xls;xml;xpi;xvid;zip;";

// Whether ";" extension ";" occurs in the list, without making that text.
inline bool hasIcon(std::string_view extension)
{
    if (extension.empty())
        return false;
    const std::string_view list(LIST);
    for (std::string_view::size_type at = list.find(extension, 1); at != std::string_view::npos;
         at = list.find(extension, at + 1))
    {
        const std::string_view::size_type after = at + extension.size();
        if (list[at - 1] == ';' && after < list.size() && list[after] == ';')
            return true;
    }
    return false;
}

} // namespace FileIcons
} // namespace Quorvale
} // namespace Mavrin

#endif
