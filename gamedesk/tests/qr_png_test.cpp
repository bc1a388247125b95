// QR code pictures: the PNG's layout (size, palette, transparency, physical
// size, quiet zone) and every module against libqrencode's own code, read back
// with libpng; texts that make no picture and files that cannot be written.
#include "gamedesk/qr_png.h"

#include "testsupport/ProcessTempFolder.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

struct QrFree
{
    void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t BigEndian(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The PNG's chunks by type (the first of each), with their data.
std::map<std::string, std::string> Chunks(const std::string& png)
{
    std::map<std::string, std::string> chunks;
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return chunks;
    for (size_t at = 8; at + 12 <= png.size();)
    {
        const uint32_t length = BigEndian(png, at);
        if (at + 12 + length > png.size()) break;
        chunks.emplace(png.substr(at + 4, 4), png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

// The picture as one gray byte per pixel (0 dark, 255 light), through libpng.
struct Pixels
{
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> gray;
    bool Dark(uint32_t x, uint32_t y) const { return gray[static_cast<size_t>(y) * width + x] == 0; }
};

bool Decode(const std::string& png, Pixels& out)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    image.format = PNG_FORMAT_GRAY;
    out.width = image.width;
    out.height = image.height;
    out.gray.assign(PNG_IMAGE_SIZE(image), 0x80);
    const bool read = png_image_finish_read(&image, nullptr, out.gray.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// A fresh folder of this test's own.
class QrPngTest : public ::testing::Test
{
protected:
    fs::path Folder() const { return fs::path(m_temp.Path()); }

private:
    testsupport::ProcessTempFolder m_temp{L"qr"};
};

TEST_F(QrPngTest, PictureMatchesTheCodeModuleByModule)
{
    struct Case
    {
        const char* name;
        std::string text;
        int version; // 0: any larger than 1
    };
    std::string longAddress = "http://downloads.example.com/games/";
    while (longAddress.size() < 296) longAddress += "abcdefghij";
    longAddress.resize(296);
    longAddress += ".apk";
    const Case cases[] = {
        {"short text", "http://a.test/g", 1},
        {"300-character address", longAddress, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path picture = Folder() / (std::string(c.name) + ".png");
        ASSERT_TRUE(gamedesk::MakeQrCodePng(picture.wstring().c_str(), c.text.c_str()));
        const QrPtr code(QRcode_encodeString(c.text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
        ASSERT_TRUE(code);
        if (c.version == 1)
            ASSERT_EQ(code->width, 21);
        else
            ASSERT_GT(code->version, 1);
        const uint32_t side = static_cast<uint32_t>(code->width + 6) * 3;

        const std::string png = ReadFile(picture);
        const auto chunks = Chunks(png);
        ASSERT_EQ(chunks.count("IHDR"), 1u);
        const std::string& header = chunks.at("IHDR");
        ASSERT_EQ(header.size(), 13u);
        EXPECT_EQ(BigEndian(header, 0), side);
        EXPECT_EQ(BigEndian(header, 4), side);
        EXPECT_EQ(header[8], 1);  // bit depth
        EXPECT_EQ(header[9], 3);  // palette
        EXPECT_EQ(header[12], 0); // no interlace
        EXPECT_EQ(chunks.count("PLTE") ? chunks.at("PLTE") : "", std::string("\0\0\0\xff\xff\xff", 6));
        EXPECT_EQ(chunks.count("tRNS") ? chunks.at("tRNS") : "", "\xff\xff");
        ASSERT_EQ(chunks.count("pHYs"), 1u);
        const std::string& phys = chunks.at("pHYs");
        ASSERT_EQ(phys.size(), 9u);
        EXPECT_EQ(BigEndian(phys, 0), 2834u);
        EXPECT_EQ(BigEndian(phys, 4), 2834u);
        EXPECT_EQ(phys[8], 1); // per metre

        Pixels pixels;
        ASSERT_TRUE(Decode(png, pixels));
        ASSERT_EQ(pixels.width, side);
        ASSERT_EQ(pixels.height, side);
        size_t wrong = 0;
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
            {
                const bool inCode = x >= 9 && y >= 9 && x < side - 9 && y < side - 9;
                const bool dark =
                    inCode && (code->data[static_cast<size_t>((y - 9) / 3) * code->width + (x - 9) / 3] & 1);
                if (pixels.Dark(x, y) != dark && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") should be " << (dark ? "dark" : "light");
            }
        EXPECT_EQ(wrong, 0u);
        // The finder pattern's corner: module (0, 0) is dark from pixel (9, 9).
        EXPECT_TRUE(pixels.Dark(9, 9));
        EXPECT_FALSE(pixels.Dark(8, 9));
        EXPECT_FALSE(pixels.Dark(9, 8));
    }
}

TEST_F(QrPngTest, NoTextOrNoFolderMakesNoFile)
{
    // libqrencode refuses an empty text: no code, no picture.
    const fs::path empty = Folder() / "empty.png";
    EXPECT_FALSE(gamedesk::MakeQrCodePng(empty.wstring().c_str(), ""));
    EXPECT_FALSE(fs::exists(empty));

    // A folder that does not exist cannot be written: the message and no file.
    const fs::path missing = Folder() / "missing" / "x_qrcode.png";
    testing::internal::CaptureStderr();
    const bool made = gamedesk::MakeQrCodePng(missing.wstring().c_str(), "http://a.test/x.apk");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(made);
    EXPECT_NE(errors.find("Failed to create file: "), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(missing));

    // Nothing to draw.
    QRcode none = {};
    EXPECT_EQ(gamedesk::WriteQrPng(&none, (Folder() / "none.png").wstring().c_str()), 1);
    EXPECT_FALSE(fs::exists(Folder() / "none.png"));
}

} // namespace
