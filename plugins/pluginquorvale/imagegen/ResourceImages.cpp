// Draws the pictures of the share pages into a folder that the build packs
// into "resource.zip": one file icon per extension of the icon list (one
// page template with the extension written on its band), the generic file
// icon, folder icons, the download button, the spinner, menu icons, the
// upload button and the logo. Usage: quorvale_resource_images OUTPUT_DIR
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <vips/vips.h>

#include "support/FileIcons.h"

namespace {

// Pango font description without a size; textImage appends the point size, so size 11 gives
// "DejaVu Sans Bold 11".
const char* const FONT = "DejaVu Sans Bold";

// Carries the message of the first failing step up to main, which prints it and exits with status
// 1.
struct Failure
{
    std::string what;
};

// libvips calls return 0 on success; any other result becomes a Failure made of the step name and
// the libvips error buffer, so one failing step ends the whole run.
void check(int result, const std::string& what)
{
    if (result != 0)
        throw Failure{what + ": " + vips_error_buffer()};
}

// Owns one image reference.
class Image
{
public:
    Image() : m_image(nullptr) {}
    explicit Image(VipsImage* image) : m_image(image) {}
    ~Image()
    {
        if (m_image)
            g_object_unref(m_image);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept : m_image(other.m_image) { other.m_image = nullptr; }
    // Swapping hands the target's previous image to the moved-from object, which releases it when
    // it is destroyed; in textImage, the old mask is freed when smaller goes out of scope.
    Image& operator=(Image&& other) noexcept
    {
        std::swap(m_image, other.m_image);
        return *this;
    }
    VipsImage* get() const { return m_image; }
    // Gives libvips an output slot. The slot is overwritten without releasing what it held, so
    // callers pass it only on an Image that is still empty.
    VipsImage** out() { return &m_image; }

private:
    VipsImage* m_image;
};

// The bitmap takes the width and height written on the svg element, so every icon's pixel size is
// set inside its own SVG text.
Image fromSvg(const std::string& svg)
{
    Image image;
    check(vips_svgload_buffer(const_cast<char*>(svg.data()), svg.size(), image.out(), nullptr), "svgload");
    return image;
}

// Text in one colour on a transparent ground, shrunk to fit the box.
Image textImage(const std::string& text, int fontSize, int maxWidth, int maxHeight, int red, int green, int blue)
{
    Image mask;
    // At 72 dpi one point is one pixel, so fontSize is roughly the text height in pixels.
    const std::string font = std::string(FONT) + " " + std::to_string(fontSize);
    check(vips_text(mask.out(), text.c_str(), "font", font.c_str(), "dpi", 72, nullptr), "text");
    // Takes the smaller of the two ratios and caps it at 1, so text is shrunk to fit but never
    // enlarged; a 50×14 mask in a 36×12 box gives min(0.72, 0.857) = 0.72.
    const double scale = std::min(1.0, std::min(static_cast<double>(maxWidth) / vips_image_get_width(mask.get()),
                                                static_cast<double>(maxHeight) / vips_image_get_height(mask.get())));
    if (scale < 1.0)
    {
        Image smaller;
        check(vips_resize(mask.get(), smaller.out(), scale, nullptr), "resize");
        mask = std::move(smaller);
    }
    double colour[3] = {static_cast<double>(red), static_cast<double>(green), static_cast<double>(blue)};
    double zero[3] = {0, 0, 0};
    Image flat;
    // Every pixel of the mask times 0 plus the colour: a plane of the colour.
    check(vips_linear(mask.get(), flat.out(), zero, colour, 3, "uchar", TRUE, nullptr), "linear");
    Image joined;
    // The mask becomes the alpha band: pixels under the glyphs are opaque in the colour and the
    // rest are transparent.
    check(vips_bandjoin2(flat.get(), mask.get(), joined.out(), nullptr), "bandjoin");
    Image tagged;
    // Tagging the four bands as sRGB lets the composite step treat them as colour plus alpha.
    check(vips_copy(joined.get(), tagged.out(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
    return tagged;
}

// The label placed with its centre at (centreX, centreY) of the base.
Image withText(const Image& base, const Image& label, int centreX, int centreY)
{
    // The offsets subtract half the label size with integer division; a 36-wide label centred at x
    // 24 starts at x 6.
    const int x = centreX - vips_image_get_width(label.get()) / 2;
    const int y = centreY - vips_image_get_height(label.get()) / 2;
    Image out;
    check(vips_composite2(base.get(), label.get(), out.out(), VIPS_BLEND_MODE_OVER, "x", x, "y", y, nullptr),
          "composite");
    Image flat;
    // The result is cast back to 8-bit samples so the PNG writer stores ordinary bytes.
    check(vips_cast(out.get(), flat.out(), VIPS_FORMAT_UCHAR, nullptr), "cast");
    return flat;
}

void makeFolder(const std::string& path)
{
    // A folder that already exists is accepted, so the tool can run again into the same output
    // folder; any other mkdir error stops the run.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw Failure{"cannot create " + path};
}

void savePng(const Image& image, const std::string& path)
{
    // Uses maximum zlib compression and strips metadata from the saved file.
    check(vips_pngsave(image.get(), path.c_str(), "compression", 9, "strip", TRUE, nullptr), "pngsave " + path);
}

void saveGif(const Image& image, const std::string& path)
{
    check(vips_gifsave(image.get(), path.c_str(), nullptr), "gifsave " + path);
}

// The file page: white sheet, folded corner, and an optional coloured band.
std::string pageSvg(const std::string& band)
{
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48' viewBox='0 0 48 48'>"
        "<path d='M10 3h20l10 10v31a1 1 0 0 1-1 1H10a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z' fill='#ffffff' "
        "stroke='#8a96a3' stroke-width='2'/>"
        "<path d='M30 3v10h10' fill='#e3e8ee' stroke='#8a96a3' stroke-width='2' stroke-linejoin='round'/>";
    if (band.empty())
        svg += "<path d='M15 21h18M15 27h18M15 33h12' stroke='#b8c1cc' stroke-width='2.5' stroke-linecap='round'/>";
    else
        svg += "<rect x='4' y='26' width='40' height='15' rx='2.5' fill='" + band + "'/>";
    svg += "</svg>";
    return svg;
}

std::string bandColour(const std::string& extension)
{
    // Built once, on the first call, from space-separated lists of names. A name listed in two
    // groups would keep the colour of the later group.
    static const std::map<std::string, std::string> colours = [] {
        std::map<std::string, std::string> table;
        const std::pair<const char*, const char*> groups[] = {
            {"#8e44ad", "ai gif jpeg jpg png"},
            {"#e67e22", "aiff mp3 ogg ram rm wav wma"},
            {"#c0392b", "divx mov mpg swf wmv xvid pdf"},
            {"#9a6b12", "bz deb gz iso rar rpm tar tgz xpi zip"},
            {"#2f6fb5", "chm doc hlp odt rtf sxw tex txt ps odg sxd"},
            {"#1e8449", "csv ods sxc xls"},
            {"#d35400", "odp ppt sxi"},
            {"#11806a", "c conf cpp css htm html js php pl py rb sql xml"},
        };
        for (const auto& group : groups)
        {
            std::string names = group.second;
            std::string::size_type at = 0;
            while (at < names.size())
            {
                // Names are split on single spaces, and the last name runs to the end of the list;
                // "ai gif" yields "ai" (0 to 2), then at becomes 3 and find fails, so "gif" runs
                // to the end.
                std::string::size_type end = names.find(' ', at);
                if (end == std::string::npos)
                    end = names.size();
                table[names.substr(at, end - at)] = group.first;
                at = end + 1;
            }
        }
        return table;
    }();
    std::map<std::string, std::string>::const_iterator found = colours.find(extension);
    // Extensions that are in no group get the fallback grey.
    return found == colours.end() ? std::string("#6b7785") : found->second;
}

std::string upper(std::string text)
{
    // Converts ASCII letters only; digits and other bytes are left unchanged.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void fileIcons(const std::string& out)
{
    makeFolder(out + "/fileicons");
    const std::string& list = Mavrin::Quorvale::FileIcons::LIST;
    // Reading starts after the first character and takes each run up to the next ';' as one
    // extension, so ";doc;pdf;" would give "doc" and "pdf".
    std::string::size_type at = 1;
    while (at < list.size())
    {
        const std::string::size_type end = list.find(';', at);
        const std::string extension = list.substr(at, end - at);
        at = end + 1;
        const Image page = fromSvg(pageSvg(bandColour(extension)));
        // The white 11-pixel label is fitted into 36×12 and centred at (24, 34), the middle of the
        // band that spans y 26 to 41.
        const Image label = textImage(upper(extension), 11, 36, 12, 255, 255, 255);
        savePng(withText(page, label, 24, 34), out + "/fileicons/" + extension + ".png");
    }
    // The page without a band is saved as the generic file icon for names with no icon of their
    // own.
    savePng(fromSvg(pageSvg("")), out + "/file.png");
}

// Back with tab, then the lower front panel, both on a 48-unit grid; shared by the folder icons
// and the logo.
const char* const FOLDER_SHAPE =
    "<path d='M4 11a3 3 0 0 1 3-3h11l4 5h19a3 3 0 0 1 3 3v22a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z' fill='#e8a93a'/>"
    "<path d='M4 18h40v20a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z' fill='#f6c453'/>";

void folderIcons(const std::string& out)
{
    const std::string open = "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48' viewBox='0 0 48 48'>";
    // Writes into images/, so main must create that folder before this runs.
    savePng(fromSvg(open + FOLDER_SHAPE + "</svg>"), out + "/images/folder.png");
    savePng(fromSvg(open + FOLDER_SHAPE +
                    "<path d='M24 22l-8 8h5v7h6v-7h5z' fill='#ffffff' stroke='#b9801a' stroke-width='1.5' "
                    "stroke-linejoin='round'/></svg>"),
            out + "/folderup.png");
}

void downloadButton(const std::string& out)
{
    // Saved as a GIF, unlike most other icons, which are saved as PNG.
    saveGif(fromSvg("<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32' viewBox='0 0 32 32'>"
                    "<circle cx='16' cy='16' r='15' fill='#2f7d32'/>"
                    "<path d='M16 7v12M10 14l6 6 6-6' stroke='#ffffff' stroke-width='3' fill='none' "
                    "stroke-linecap='round' stroke-linejoin='round'/>"
                    "<path d='M9 24h14' stroke='#ffffff' stroke-width='3' stroke-linecap='round'/></svg>"),
            out + "/dl_button.gif");
}

// Eight frames of a ring of dots whose bright dot moves on, one image with
// the frames stacked; the GIF writer turns the pages into an animation.
void spinner(const std::string& out)
{
    const int frames = 8;
    const int size = 32;
    std::vector<Image> images;
    for (int frame = 0; frame < frames; ++frame)
    {
        std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32' viewBox='0 0 32 32'>";
        for (int dot = 0; dot < frames; ++dot)
        {
            // Dots run clockwise from the top: dot 0 at angle 0 lands at (16, 5), and each later
            // dot is 45 degrees further on.
            const double angle = 2 * M_PI * dot / frames;
            // Counts the frames since this dot was brightest; opacity is 1 - 0.11 × age. In frame
            // 2, dot 2 has age 0 (opacity 1), dot 1 has age 1 (0.89), and dot 3 has age 7 (0.23).
            const int age = (frame - dot + frames) % frames;
            char circle[160];
            std::snprintf(circle, sizeof(circle), "<circle cx='%.2f' cy='%.2f' r='3.2' fill='#1d5fa7' opacity='%.2f'/>",
                          16 + 11 * std::sin(angle), 16 - 11 * std::cos(angle), 1.0 - age * 0.11);
            svg += circle;
        }
        svg += "</svg>";
        images.push_back(fromSvg(svg));
    }
    // Raw pointers for arrayjoin; the images vector keeps the frames alive until the join is done.
    std::vector<VipsImage*> pointers;
    for (const Image& image : images)
        pointers.push_back(image.get());
    Image strip;
    // With one image per row, the 8 frames stack into a 32×256 strip.
    check(vips_arrayjoin(pointers.data(), strip.out(), frames, "across", 1, nullptr), "arrayjoin");
    Image animated;
    // The metadata below is set on a fresh copy, not on the joined image.
    check(vips_copy(strip.get(), animated.out(), nullptr), "copy");
    // Tells the GIF writer that each 32-row slice is one frame.
    vips_image_set_int(animated.get(), "page-height", size);
    // 90 ms for every frame, so one turn of the ring takes 720 ms.
    std::vector<int> delays(frames, 90);
    vips_image_set_array_int(animated.get(), "delay", delays.data(), frames);
    // A loop count of 0 repeats the animation without end.
    vips_image_set_int(animated.get(), "loop", 0);
    saveGif(animated, out + "/small_loader.gif");
}

void menuIcons(const std::string& out)
{
    const std::string open = "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32' viewBox='0 0 32 32'>";
    // One stroke style for all three menu icons, so they match in line weight and colour.
    const std::string stroke = "stroke='#1f3347' stroke-width='2.6' fill='none' stroke-linecap='round' "
                               "stroke-linejoin='round'";
    savePng(fromSvg(open + "<path d='M5 15L16 5l11 10M8 13v13h6v-8h4v8h6V13' " + stroke + "/></svg>"),
            out + "/images/home.png");
    savePng(fromSvg(open + "<path d='M16 21V6M10 12l6-6 6 6M6 20v6h20v-6' " + stroke + "/></svg>"),
            out + "/images/upload.png");
    savePng(fromSvg(open + "<rect x='6' y='4' width='20' height='24' rx='2' " + stroke +
                    "/><path d='M16 4v3M16 9v3M16 14v3' " + stroke +
                    "/><rect x='13' y='18' width='6' height='6' rx='1' " + stroke + "/></svg>"),
            out + "/images/zip.png");
}

void uploadButton(const std::string& out)
{
    // A plain 65×29 gradient button with no text.
    savePng(fromSvg("<svg xmlns='http://www.w3.org/2000/svg' width='65' height='29' viewBox='0 0 65 29'>"
                    "<defs><linearGradient id='g' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#3b82c9'/>"
                    "<stop offset='1' stop-color='#1d5fa7'/></linearGradient></defs>"
                    "<rect x='0.5' y='0.5' width='64' height='28' rx='5' fill='url(#g)' stroke='#174d88'/></svg>"),
            out + "/images/TestImageNoText_65x29.png");
}

// A shared-folder mark and the word "Quorvale", drawn at twice the size it is shown.
void logo(const std::string& out)
{
    // The folder shape is scaled by 1.35 and offset by (4, 8) on a 360×80 canvas, then marked with
    // three linked dots.
    const Image mark = fromSvg("<svg xmlns='http://www.w3.org/2000/svg' width='360' height='80' viewBox='0 0 360 80'>"
                               "<g transform='translate(4 8) scale(1.35)'>" +
                               std::string(FOLDER_SHAPE) +
                               "<circle cx='18' cy='30' r='3.5' fill='#1d5fa7'/><circle cx='31' cy='24' r='3.5' "
                               "fill='#1d5fa7'/><circle cx='31' cy='36' r='3.5' fill='#1d5fa7'/>"
                               "<path d='M18 30L31 24M18 30L31 36' stroke='#1d5fa7' stroke-width='2'/></g></svg>");
    const Image word = textImage("Quorvale", 44, 280, 60, 31, 51, 71);
    // A centre at 84 plus half the word's width puts the word's left edge at x 84, right of the
    // mark; y 40 is the middle of the 80-pixel canvas.
    savePng(withText(mark, word, 84 + vips_image_get_width(word.get()) / 2, 40), out + "/images/quorvale_logo.png");
}

} // namespace

int main(int argc, char** argv)
{
    // Exits with status 2 on a usage error and 1 on any failure.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    if (VIPS_INIT(argv[0]))
    {
        std::fprintf(stderr, "cannot start libvips: %s\n", vips_error_buffer());
        return 1;
    }
    const std::string out = argv[1];
    try
    {
        // The output folder and images/ must exist before the steps that write there; fileIcons
        // creates its own subfolder.
        makeFolder(out);
        makeFolder(out + "/images");
        fileIcons(out);
        folderIcons(out);
        downloadButton(out);
        spinner(out);
        menuIcons(out);
        uploadButton(out);
        logo(out);
    }
    catch (const Failure& failure)
    {
        std::fprintf(stderr, "%s\n", failure.what.c_str());
        // libvips is shut down on the failure path too, before exiting.
        vips_shutdown();
        return 1;
    }
    vips_shutdown();
    return 0;
}
