/*
 * Decodes an encoded image held in memory into a QImage the first time it is asked for. The bytes
 * are stored at construction. GetBitmap decodes them once under the mutex, and later calls reuse
 * the decoded picture. Bytes that do not decode throw SystemError with kInvalidData.
 */
#include "Tessel/OB/Image.h"

#include <mutex>
#include <optional>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "Tessel/Exceptions.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace OB {

struct MemoryImage::Pimpl {
    std::vector<unsigned char> bytes;
    std::mutex mutex;
    bool loaded = false;
    std::optional<QImage> picture;

    void Initialize() {
        // The reader works on a view of the bytes: no copy.
        const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<qsizetype>(bytes.size()));
        QBuffer buffer;
        buffer.setData(data);
        if (!buffer.open(QIODevice::ReadOnly))
            BOOST_THROW_EXCEPTION(SystemError(platform::error::kInvalidData));
        QImageReader reader(&buffer);
        QImage decoded = reader.read();
        if (decoded.isNull()) BOOST_THROW_EXCEPTION(SystemError(platform::error::kInvalidData));
        picture.emplace(std::move(decoded));
    }
};

MemoryImage::MemoryImage(std::vector<unsigned char> bytes) : pimpl_(std::make_shared<Pimpl>()) {
    pimpl_->bytes = std::move(bytes);
}

MemoryImage::~MemoryImage() = default;

Bitmap MemoryImage::GetBitmap() const {
    std::lock_guard lock(pimpl_->mutex);
    if (!pimpl_->loaded) {
        // loaded is set only after a successful decode, so a failed decode is tried again on the
        // next call.
        pimpl_->Initialize();
        pimpl_->loaded = true;
    }
    return &*pimpl_->picture;
}

}  // namespace OB
}  // namespace Tessel
