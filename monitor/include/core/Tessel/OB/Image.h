#pragma once

// A thumbnail as the machine sent it, decoded into a bitmap on first demand. No GUI is involved:
// any thread may decode, without a Qt application object.

#include <memory>
#include <vector>

class QImage;

namespace Tessel {
namespace OB {

// Owned by the image; valid while it lives.
using Bitmap = const QImage*;

class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image() = default;

    // Never null. Bytes that are no picture throw Tessel::SystemError (13); nothing is cached then.
    virtual Bitmap GetBitmap() const = 0;
};

class MemoryImage : public Image {
public:
    struct Pimpl;

    explicit MemoryImage(std::vector<unsigned char> bytes);
    ~MemoryImage() override;

    // Decodes once; the same pointer on every call.
    Bitmap GetBitmap() const override;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace OB
}  // namespace Tessel
