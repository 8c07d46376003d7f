// The launcher's icon as drawn by the build: seven 32-bit images of the sizes Windows asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#ifndef BRIVANE_ICON
#error "BRIVANE_ICON must name the built icon file"
#endif

namespace {

// Starts from the highest byte, so the bytes 20 00 (hex) give 32. The checked at() throws on a
// truncated file instead of reading past its end.
std::uint32_t little_endian(const std::vector<unsigned char>& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
    return value;
}

// PNG stores its numbers with the highest byte first: 00 00 01 00 is 256.
std::uint32_t big_endian(const std::vector<unsigned char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | bytes.at(at + i);
    return value;
}

// Width and bits per pixel as the image itself states them: a PNG header (RGBA with 8 bits per
// channel counts as 32) or a bitmap header.
void image_header(const std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t* width, std::uint32_t* bits) {
    const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= at + 8 && std::equal(png, png + 8, bytes.begin() + at)) {
        *width = big_endian(bytes, at + 16);
        // The signature, chunk length and chunk name take 16 bytes, then come width and height of
        // 4 each, so the bit depth is at 24 and the colour type at 25, where 6 means RGB with
        // alpha. Other formats report 0 bits and fail the caller's check.
        const bool rgba8 = bytes.at(at + 24) == 8 && bytes.at(at + 25) == 6;
        *bits = rgba8 ? 32 : 0;
        return;
    }
    // A failed assertion leaves only this helper; the caller's width and bits then stay 0 and fail
    // there as well.
    ASSERT_EQ(little_endian(bytes, at, 4), 40u) << "bitmap header size";
    *width = little_endian(bytes, at + 4, 4);
    *bits = little_endian(bytes, at + 14, 2);
}

TEST(LauncherIcon, HoldsSevenThirtyTwoBitImagesOfTheWindowsSizes) {
    std::ifstream in(BRIVANE_ICON, std::ios::binary);
    ASSERT_TRUE(in) << BRIVANE_ICON;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(little_endian(bytes, 0, 2), 0u);  // reserved
    EXPECT_EQ(little_endian(bytes, 2, 2), 1u);  // an icon, not a cursor
    const std::uint32_t count = little_endian(bytes, 4, 2);
    ASSERT_EQ(count, 7u);

    std::multiset<std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A 6-byte header comes before the 16-byte entries, so the third entry starts at 38.
        const std::size_t entry = 6 + 16 * i;
        // One byte cannot hold 256, so the directory stores it as 0.
        const std::uint32_t width = bytes.at(entry) == 0 ? 256 : bytes.at(entry);
        const std::uint32_t height = bytes.at(entry + 1) == 0 ? 256 : bytes.at(entry + 1);
        SCOPED_TRACE(width);
        EXPECT_EQ(width, height);
        EXPECT_EQ(little_endian(bytes, entry + 6, 2), 32u) << "bits per pixel in the directory";
        const std::uint32_t length = little_endian(bytes, entry + 8, 4);
        const std::uint32_t offset = little_endian(bytes, entry + 12, 4);
        // Added in 64 bits, since a 32-bit sum could wrap and pass the check.
        ASSERT_LE(std::uint64_t{offset} + length, bytes.size());
        std::uint32_t image_width = 0;
        std::uint32_t image_bits = 0;
        image_header(bytes, offset, &image_width, &image_bits);
        EXPECT_EQ(image_width, width);
        EXPECT_EQ(image_bits, 32u);
        sizes.insert(width);
    }
    // Compared as a sorted collection, so the order of images in the file is free.
    EXPECT_EQ(sizes, (std::multiset<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
