#include "common/core/md5.h"

#include <cstring>

namespace
{
// Shift amounts of the four rounds.
constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
    a += Fn(b, c, d) + x + ac;
    a = RotateLeft(a, s) + b;
}

const unsigned char kPadding[64] = {0x80};
} // namespace

void MD5Init(MD5_CTX* context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
    std::memset(context->buffer, 0, sizeof(context->buffer));
}

void MD5Update(MD5_CTX* context, const unsigned char* input, size_t length)
{
    if (length == 0) return;
    // Bytes already waiting in the block.
    size_t index = (context->count[0] >> 3) & 0x3F;

    const uint64_t bits = ((static_cast<uint64_t>(context->count[1]) << 32) | context->count[0]) +
                          (static_cast<uint64_t>(length) << 3);
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);

    const size_t partLength = 64 - index;
    size_t i = 0;
    if (length >= partLength)
    {
        std::memcpy(&context->buffer[index], input, partLength);
        MD5Transform(context, context->buffer);
        for (i = partLength; i + 63 < length; i += 64) MD5Transform(context, &input[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context)
{
    unsigned char bits[8];
    MD5Encode(bits, context->count, 8);

    // Pad to 56 bytes modulo 64, then append the bit count.
    const size_t index = (context->count[0] >> 3) & 0x3F;
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    MD5Update(context, bits, 8);

    MD5Encode(digest, context->state, 16);
    MD5Init(context);
}

void MD5Transform(MD5_CTX* context, const unsigned char block[64])
{
    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
    uint32_t x[16];
    MD5Decode(x, block, 64);

    // Round 1
    Step<F>(a, b, c, d, x[0], S11, 0xd76aa478u);
    Step<F>(d, a, b, c, x[1], S12, 0xe8c7b756u);
    Step<F>(c, d, a, b, x[2], S13, 0x242070dbu);
    Step<F>(b, c, d, a, x[3], S14, 0xc1bdceeeu);
    Step<F>(a, b, c, d, x[4], S11, 0xf57c0fafu);
    Step<F>(d, a, b, c, x[5], S12, 0x4787c62au);
    Step<F>(c, d, a, b, x[6], S13, 0xa8304613u);
    Step<F>(b, c, d, a, x[7], S14, 0xfd469501u);
    Step<F>(a, b, c, d, x[8], S11, 0x698098d8u);
    Step<F>(d, a, b, c, x[9], S12, 0x8b44f7afu);
    Step<F>(c, d, a, b, x[10], S13, 0xffff5bb1u);
    Step<F>(b, c, d, a, x[11], S14, 0x895cd7beu);
    Step<F>(a, b, c, d, x[12], S11, 0x6b901122u);
    Step<F>(d, a, b, c, x[13], S12, 0xfd987193u);
    Step<F>(c, d, a, b, x[14], S13, 0xa679438eu);
    Step<F>(b, c, d, a, x[15], S14, 0x49b40821u);

    // Round 2
    Step<G>(a, b, c, d, x[1], S21, 0xf61e2562u);
    Step<G>(d, a, b, c, x[6], S22, 0xc040b340u);
    Step<G>(c, d, a, b, x[11], S23, 0x265e5a51u);
    Step<G>(b, c, d, a, x[0], S24, 0xe9b6c7aau);
    Step<G>(a, b, c, d, x[5], S21, 0xd62f105du);
    Step<G>(d, a, b, c, x[10], S22, 0x02441453u);
    Step<G>(c, d, a, b, x[15], S23, 0xd8a1e681u);
    Step<G>(b, c, d, a, x[4], S24, 0xe7d3fbc8u);
    Step<G>(a, b, c, d, x[9], S21, 0x21e1cde6u);
    Step<G>(d, a, b, c, x[14], S22, 0xc33707d6u);
    Step<G>(c, d, a, b, x[3], S23, 0xf4d50d87u);
    Step<G>(b, c, d, a, x[8], S24, 0x455a14edu);
    Step<G>(a, b, c, d, x[13], S21, 0xa9e3e905u);
    Step<G>(d, a, b, c, x[2], S22, 0xfcefa3f8u);
    Step<G>(c, d, a, b, x[7], S23, 0x676f02d9u);
    Step<G>(b, c, d, a, x[12], S24, 0x8d2a4c8au);

    // Round 3
    Step<H>(a, b, c, d, x[5], S31, 0xfffa3942u);
    Step<H>(d, a, b, c, x[8], S32, 0x8771f681u);
    Step<H>(c, d, a, b, x[11], S33, 0x6d9d6122u);
    Step<H>(b, c, d, a, x[14], S34, 0xfde5380cu);
    Step<H>(a, b, c, d, x[1], S31, 0xa4beea44u);
    Step<H>(d, a, b, c, x[4], S32, 0x4bdecfa9u);
    Step<H>(c, d, a, b, x[7], S33, 0xf6bb4b60u);
    Step<H>(b, c, d, a, x[10], S34, 0xbebfbc70u);
    Step<H>(a, b, c, d, x[13], S31, 0x289b7ec6u);
    Step<H>(d, a, b, c, x[0], S32, 0xeaa127fau);
    Step<H>(c, d, a, b, x[3], S33, 0xd4ef3085u);
    Step<H>(b, c, d, a, x[6], S34, 0x04881d05u);
    Step<H>(a, b, c, d, x[9], S31, 0xd9d4d039u);
    Step<H>(d, a, b, c, x[12], S32, 0xe6db99e5u);
    Step<H>(c, d, a, b, x[15], S33, 0x1fa27cf8u);
    Step<H>(b, c, d, a, x[2], S34, 0xc4ac5665u);

    // Round 4
    Step<I>(a, b, c, d, x[0], S41, 0xf4292244u);
    Step<I>(d, a, b, c, x[7], S42, 0x432aff97u);
    Step<I>(c, d, a, b, x[14], S43, 0xab9423a7u);
    Step<I>(b, c, d, a, x[5], S44, 0xfc93a039u);
    Step<I>(a, b, c, d, x[12], S41, 0x655b59c3u);
    Step<I>(d, a, b, c, x[3], S42, 0x8f0ccc92u);
    Step<I>(c, d, a, b, x[10], S43, 0xffeff47du);
    Step<I>(b, c, d, a, x[1], S44, 0x85845dd1u);
    Step<I>(a, b, c, d, x[8], S41, 0x6fa87e4fu);
    Step<I>(d, a, b, c, x[15], S42, 0xfe2ce6e0u);
    Step<I>(c, d, a, b, x[6], S43, 0xa3014314u);
    Step<I>(b, c, d, a, x[13], S44, 0x4e0811a1u);
    Step<I>(a, b, c, d, x[4], S41, 0xf7537e82u);
    Step<I>(d, a, b, c, x[11], S42, 0xbd3af235u);
    Step<I>(c, d, a, b, x[2], S43, 0x2ad7d2bbu);
    Step<I>(b, c, d, a, x[9], S44, 0xeb86d391u);

    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
}

void MD5Encode(unsigned char* output, const uint32_t* input, size_t length)
{
    for (size_t i = 0, j = 0; j + 3 < length; ++i, j += 4)
    {
        output[j] = static_cast<unsigned char>(input[i] & 0xFF);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
    }
}

void MD5Decode(uint32_t* output, const unsigned char* input, size_t length)
{
    for (size_t i = 0, j = 0; j + 3 < length; ++i, j += 4)
        output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                    (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
}

std::string Md5DigestToHex(const unsigned char digest[16])
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (int i = 0; i < 16; ++i)
    {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}
