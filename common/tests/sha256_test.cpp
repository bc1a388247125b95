// SHA-256 of bytes and files, the held handle, and digest lists.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "test_util.h"

namespace
{
struct Vector
{
    std::string input;
    const char* digest;
};
} // namespace

TEST(Sha256, KnownVectorsForBytesAndFiles)
{
    // FIPS 180-2 examples, the empty input, and one input longer than a read
    // chunk (one million 'a').
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    testutil::TempFolder folder;
    for (const Vector& v : vectors)
    {
        EXPECT_EQ(common::Sha256Hex(v.input.data(), v.input.size()), v.digest);
        const std::wstring path = folder / L"data.bin";
        testutil::WriteFile(path, v.input);
        common::unique_hfile file = common::OpenForVerification(path.c_str());
        ASSERT_TRUE(file);
        std::string hex;
        ASSERT_TRUE(common::Sha256OfFile(file.get(), hex));
        EXPECT_EQ(hex, v.digest);
        // A second pass over the same handle starts again from the beginning.
        ASSERT_TRUE(common::Sha256OfFile(file.get(), hex));
        EXPECT_EQ(hex, v.digest);
    }
}

TEST(Sha256, HeldFileCannotBeChangedOrRemoved)
{
    testutil::TempFolder folder;
    const std::wstring path = folder / L"lib.dll";
    testutil::WriteFile(path, "code");
    {
        common::unique_hfile held = common::OpenForVerification(path.c_str());
        ASSERT_TRUE(held);
        HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        EXPECT_FALSE(::DeleteFileW(path.c_str()));
        EXPECT_FALSE(::MoveFileExW(path.c_str(), (folder / L"moved.dll").c_str(), 0));
        // Other readers are welcome (the loader, the unpacker).
        HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
    }
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
    EXPECT_FALSE(common::OpenForVerification(path.c_str()));
}

TEST(Sha256, AcceptedListsMatchWithoutCaseAndRefuseMalformedEntries)
{
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = abc;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    EXPECT_TRUE(common::Sha256Accepted(abc, {upper}));
    EXPECT_TRUE(common::Sha256Accepted(abc, common::ParseSha256List("x; " + upper + ",\n0000")));
    EXPECT_FALSE(common::Sha256Accepted(abc, {}));
    EXPECT_FALSE(common::Sha256Accepted(abc, {""}));
    EXPECT_FALSE(common::Sha256Accepted(abc, {abc.substr(0, 63)}));
    EXPECT_FALSE(common::Sha256Accepted("", {""}));
    EXPECT_FALSE(common::Sha256Accepted(std::string(64, 'g'), {std::string(64, 'g')}));
    EXPECT_EQ(common::ParseSha256List(" a ;b,,c\td "), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(common::ParseSha256List("").empty());
}
