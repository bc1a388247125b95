#include "gamedesk/qr_png.h"

#include <atlconv.h>
#include <fcntl.h>
#include <io.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace gamedesk
{
namespace
{

// 72 dots per inch.
constexpr png_uint_32 kPixelsPerMetre = 2834;
constexpr size_t kMarginPixels = static_cast<size_t>(kQrMarginModules) * kQrModulePixels;

struct QrFree
{
    void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};

void WriteWhiteRows(png_structp png, unsigned char* row, size_t rowBytes, size_t count)
{
    std::memset(row, 0xFF, rowBytes);
    for (size_t i = 0; i < count; ++i) png_write_row(png, row);
}

// libpng reports its errors with longjmp back into this frame, so nothing here
// has a destructor: only plain values and libpng's own structures.
int WritePng(FILE* file, const QRcode* code, unsigned char* row, size_t rowBytes, size_t side)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
    {
        std::fputs("Failed to initialize PNG writer.\n", stderr);
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        std::fputs("Failed to initialize PNG write.\n", stderr);
        png_destroy_write_struct(&png, nullptr);
        return 1;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        std::fputs("Failed to write PNG image.\n", stderr);
        return 1;
    }

    // Index 0 dark, 1 light; a set bit is a light pixel.
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    png_byte alpha[2] = {255, 255};
    png_set_PLTE(png, info, palette, 2);
    png_set_tRNS(png, info, alpha, 2, nullptr);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 1, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, kPixelsPerMetre, kPixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);

    WriteWhiteRows(png, row, rowBytes, kMarginPixels);
    const size_t width = static_cast<size_t>(code->width);
    const unsigned char* module = code->data;
    for (size_t y = 0; y < width; ++y)
    {
        std::memset(row, 0xFF, rowBytes);
        size_t pixel = kMarginPixels;
        for (size_t x = 0; x < width; ++x, ++module)
        {
            for (int i = 0; i < kQrModulePixels; ++i, ++pixel)
                if (*module & 1) row[pixel / 8] &= static_cast<unsigned char>(~(0x80u >> (pixel % 8)));
        }
        for (int i = 0; i < kQrModulePixels; ++i) png_write_row(png, row);
    }
    WriteWhiteRows(png, row, rowBytes, kMarginPixels);

    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

} // namespace

int WriteQrPng(const QRcode* code, const wchar_t* path)
{
    if (!code || !code->data || code->width <= 0 || !path) return 1;
    const size_t side = (static_cast<size_t>(code->width) + 2 * kQrMarginModules) * kQrModulePixels;
    const size_t rowBytes = (side + 7) / 8;
    const std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
    if (!row)
    {
        std::fputs("Failed to allocate memory.\n", stderr);
        return 1;
    }

    const bool toStdout = std::wcscmp(path, L"-") == 0;
    FILE* file = toStdout ? stdout : _wfopen(path, L"wb");
    if (!file)
    {
        const int error = errno;
        std::fprintf(stderr, "Failed to create file: %s\n", static_cast<const char*>(CW2A(path, CP_THREAD_ACP)));
        errno = error;
        std::perror(nullptr);
        return 1;
    }
    if (toStdout)
    {
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
    }

    int result = WritePng(file, code, row.get(), rowBytes, side);
    if (toStdout)
    {
        if (std::fflush(stdout) != 0) result = 1;
        return result;
    }
    if (std::fclose(file) != 0 && result == 0)
    {
        std::fputs("Failed to write PNG image.\n", stderr);
        result = 1;
    }
    if (result != 0) _wremove(path);
    return result;
}

bool MakeQrCodePng(const wchar_t* imagePath, const char* text)
{
    if (!imagePath || !text) return false;
    const std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(text, 0, QR_ECLEVEL_L, QR_MODE_8, 1));
    if (!code) return false;
    return WriteQrPng(code.get(), imagePath) == 0;
}

} // namespace gamedesk
