// Build tool: packs gettext catalogues into a zip archive under their base
// names. Written with a seekable output, so every member's sizes stand in its
// local header (no trailing data descriptors), which every zip reader takes.
//
//   explorer_pack_translations OUT.zip CATALOGUE.po...
#include <fstream>
#include <iostream>

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: " << argv[0] << " OUT.zip CATALOGUE.po..." << std::endl;
        return 2;
    }
    try
    {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        if (!out)
        {
            std::cerr << "cannot write " << argv[1] << std::endl;
            return 1;
        }
        Poco::Zip::Compress archive(out, true);
        // A fixed stamp keeps the archive the same from build to build.
        const Poco::DateTime stamp(2000, 1, 1);
        for (int i = 2; i < argc; ++i)
        {
            std::ifstream catalogue(argv[i], std::ios::binary);
            if (!catalogue)
            {
                std::cerr << "cannot read " << argv[i] << std::endl;
                return 1;
            }
            archive.addFile(catalogue, stamp, Poco::Path(Poco::Path(argv[i]).getFileName()));
        }
        archive.close();
        out.close();
        if (!out)
        {
            std::cerr << "cannot write " << argv[1] << std::endl;
            return 1;
        }
    }
    catch (Poco::Exception& e)
    {
        std::cerr << e.displayText() << std::endl;
        return 1;
    }
    return 0;
}
