// Thumbnails decoded without any GUI object.

#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "Tessel/Exceptions.h"
#include "Tessel/OB/Image.h"

namespace {

using Tessel::OB::MemoryImage;

// Encodes a solid blue RGB32 image of the given size with Qt's writer for the given format, and
// fails the test if Qt cannot write it. QBuffer writes into data, which is then copied into a byte
// vector.
std::vector<unsigned char> Encoded(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return std::vector<unsigned char>(data.begin(), data.end());
}

// A 3 x 2 GIF (Qt writes none).
const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x02, 0x00, 0x80, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00,
                              0x03, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x84, 0x0f, 0x05, 0x00, 0x3b};

// Each case decodes bytes of a known size. The GIF comes from a fixed byte array because Qt is not
// asked to write one.
TEST(ImageTest, DecodesEveryThumbnailFormat) {
    struct Case {
        std::vector<unsigned char> bytes;
        int width, height;
    };
    const Case cases[] = {
        {Encoded("JPEG", 16, 9), 16, 9},
        {Encoded("PNG", 5, 4), 5, 4},
        {Encoded("BMP", 7, 3), 7, 3},
        {std::vector<unsigned char>(std::begin(kGif), std::end(kGif)), 3, 2},
    };
    for (const Case& c : cases) {
        MemoryImage image(c.bytes);
        const Tessel::OB::Bitmap bitmap = image.GetBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width(), c.width);
        EXPECT_EQ(bitmap->height(), c.height);
        // A second GetBitmap must return the same pointer, so the bitmap decoded on the first call
        // is kept and reused.
        EXPECT_EQ(image.GetBitmap(), bitmap);
    }
}

// Empty bytes, plain text and a PNG whose header claims a very large size must each throw a
// SystemError with code 13. Each is tried twice, so a failure must not be cached as a result.
TEST(ImageTest, RefusesWhatIsNoPictureAndCachesNothing) {
    // A PNG head that claims 100000 x 100000 pixels.
    std::vector<unsigned char> huge = Encoded("PNG", 1, 1);
    const unsigned char dimensions[] = {0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0};
    // Overwrites eight bytes starting at offset 16 of the encoded PNG with the dimensions array.
    std::copy(std::begin(dimensions), std::end(dimensions), huge.begin() + 16);
    const std::vector<unsigned char> cases[] = {
        {}, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, huge};
    for (const auto& bytes : cases) {
        MemoryImage image(bytes);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                image.GetBitmap();
                // Reached only if GetBitmap returned instead of throwing; an exception of any
                // other type escapes the test.
                ADD_FAILURE() << "decoded";
            } catch (const Tessel::SystemError& error) {
                EXPECT_EQ(error.code().value(), 13);
            }
        }
    }
}

// Decodes on a std::thread rather than the test's main thread; the join makes width visible before
// the check.
TEST(ImageTest, DecodesOnAPlainThread) {
    MemoryImage image(Encoded("JPEG", 8, 8));
    int width = 0;
    std::thread([&] { width = image.GetBitmap()->width(); }).join();
    EXPECT_EQ(width, 8);
}

}  // namespace
