#pragma once

// Small documents generated in code, for scenarios that bring none of their own.

#include <string>
#include <string_view>

namespace fakemachine {

// An 8x8 grey baseline JPEG.
std::string DefaultThumbnailJpeg();
// A quarter-second 440 Hz tone: PCM WAV, 8000 Hz, 8-bit mono.
std::string DefaultVoiceWav();
// A one-page PDF showing `line` (ASCII; other bytes become '?').
std::string DefaultDocumentPdf(std::string_view line = "Tessel2 test document");

}  // namespace fakemachine
