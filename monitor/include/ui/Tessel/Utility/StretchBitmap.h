#pragma once

// Thumbnails scaled into the event dialog's frame: never enlarged, shrunk to fit with their
// proportions kept.

#include <QImage>
#include <QRect>
#include <QSize>

namespace Tessel {

// Width and height of a picture. Throws Tessel::SystemError (13) for a null one.
QSize GetSize(const QImage& image);

// The size a picture of `source` gets in `bounds`: its own when it fits; else the largest that
// fits with the factor min(bounds height / height, bounds width / width), computed exactly in
// integers, so that the limiting side lands on the bound. Each side is at least 1.
QSize FittedSize(const QSize& source, const QSize& bounds);

class BitmapStretcher {
public:
    // The source scaled to FittedSize within the rectangle, smoothly. Throws as GetSize.
    QImage operator()(const QRect& bounds, const QImage& source) const;
};

}  // namespace Tessel
