// A shared library without the plug-in exports.
extern "C" int noExportsAnswer()
{
    return 42;
}
