// MD5 message digest as RFC 1321 defines it, in plain C++ (no Windows header).
// The game-script storage path of the web service is derived from it; it is not
// used for anything that needs a secure hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MD5_CTX
{
    uint32_t state[4];         // A, B, C, D
    uint32_t count[2];         // number of bits processed, modulo 2^64, low word first
    unsigned char buffer[64];  // the block being filled
};

// Starts a new digest: the initial state words, a zero bit count, a clear block.
void MD5Init(MD5_CTX* context);

// Adds `length` bytes of `input` to the digest.
void MD5Update(MD5_CTX* context, const unsigned char* input, size_t length);

// Pads, appends the bit count and writes the 16-byte digest; the context is
// initialised again afterwards.
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// The block function: four rounds of sixteen steps over one 64-byte block.
void MD5Transform(MD5_CTX* context, const unsigned char block[64]);

// Little-endian conversions: `length` bytes of output from words, and words
// from `length` bytes of input (a multiple of 4).
void MD5Encode(unsigned char* output, const uint32_t* input, size_t length);
void MD5Decode(uint32_t* output, const unsigned char* input, size_t length);

// The digest as 32 lower-case hexadecimal digits, two per byte, in byte order.
std::string Md5DigestToHex(const unsigned char digest[16]);
