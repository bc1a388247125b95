#include "common/core/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
std::string Md5Hex(const std::string& text, size_t chunk = 0)
{
    MD5_CTX context;
    MD5Init(&context);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (chunk == 0) chunk = text.size();
    for (size_t done = 0; done < text.size(); done += chunk)
        MD5Update(&context, bytes + done, std::min(chunk, text.size() - done));
    unsigned char digest[16];
    MD5Final(digest, &context);
    return Md5DigestToHex(digest);
}

// The test suite of RFC 1321, appendix A.5.
struct Vector
{
    const char* text;
    const char* hex;
};
const Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};
} // namespace

TEST(Md5, RfcTestSuiteInLowerCaseHex)
{
    for (const Vector& v : kRfcVectors)
    {
        EXPECT_EQ(Md5Hex(v.text), v.hex) << '"' << v.text << '"';
        // Fed in pieces that straddle the 64-byte blocks and the 56-byte padding
        // boundary: the same digest.
        for (size_t chunk : {1u, 7u, 55u, 63u, 64u})
            EXPECT_EQ(Md5Hex(v.text, chunk), v.hex) << '"' << v.text << "\" in pieces of " << chunk;
    }
}

TEST(Md5, FinalLeavesTheContextReadyForTheNextDigest)
{
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
    unsigned char digest[16];
    MD5Final(digest, &context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>("a"), 1);
    MD5Final(digest, &context);
    EXPECT_EQ(Md5DigestToHex(digest), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, EncodeAndDecodeAreLittleEndian)
{
    const uint32_t words[2] = {0x04030201u, 0xA0B0C0D0u};
    unsigned char bytes[8];
    MD5Encode(bytes, words, sizeof(bytes));
    const unsigned char expected[8] = {0x01, 0x02, 0x03, 0x04, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
    uint32_t back[2] = {};
    MD5Decode(back, bytes, sizeof(bytes));
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
}
