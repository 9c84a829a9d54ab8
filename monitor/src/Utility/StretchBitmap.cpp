/*
 * Shrinks an image to fit inside a rectangle's size while keeping its aspect ratio; an image that
 * already fits is returned unscaled, never enlarged.
 */
#include "Tessel/Utility/StretchBitmap.h"

#include <algorithm>
#include <cstdint>

#include "Tessel/Exceptions.h"
#include "platform/error_codes.h"

namespace Tessel {

QSize GetSize(const QImage& image) {
    // A null image throws rather than yielding a zero size.
    if (image.isNull()) BOOST_THROW_EXCEPTION(SystemError(platform::error::kInvalidData));
    return image.size();
}

QSize FittedSize(const QSize& source, const QSize& bounds) {
    const std::int64_t w = std::max(1, source.width()), h = std::max(1, source.height());
    const std::int64_t bw = std::max(0, bounds.width()), bh = std::max(0, bounds.height());
    if (bw >= w && bh >= h) return QSize(static_cast<int>(w), static_cast<int>(h));
    std::int64_t width = 0, height = 0;
    // bw / w <= bh / h, without division: the width limits.
    if (bw * h <= bh * w) {
        width = bw;
        height = h * bw / w;
    } else {
        height = bh;
        width = w * bh / h;
    }
    return QSize(static_cast<int>(std::max<std::int64_t>(1, width)), static_cast<int>(std::max<std::int64_t>(1, height)));
}

QImage BitmapStretcher::operator()(const QRect& bounds, const QImage& source) const {
    const QSize size = FittedSize(GetSize(source), bounds.size());
    if (size == source.size()) return source;
    return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace Tessel
