/*
 * Builds three small, valid media files in memory and returns each as a byte string. The JPEG is a
 * fixed head, a quantization table and a fixed tail. The WAV tone is written field by field with
 * the little-endian helper. The PDF is a single page, and its cross-reference offsets are measured
 * while the objects are appended. No function reads files or keeps state, so they can be called in
 * any order.
 */
#include "fakemachine/media.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace fakemachine {

namespace {

// Appends the low `bytes` bytes of value, least significant first, as RIFF fields need. Le(out,
// 0x1234, 2) adds 0x34 then 0x12, and any higher bytes are dropped.
void Le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string DefaultThumbnailJpeg() {
    // One block of one component; both Huffman tables hold a single one-bit code for symbol 0, so
    // the scan is "DC difference 0, end of block" padded with ones.
    static const unsigned char kHead[] = {
        0xFF, 0xD8,                    // SOI
        0xFF, 0xDB, 0x00, 0x43, 0x00,  // DQT, table 0, 64 entries follow
    };
    static const unsigned char kTail[] = {
        0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,  // SOF0 8x8 grey
        0xFF, 0xC4, 0x00, 0x14, 0x00, 1,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0x00,  // DHT DC 0
        0xFF, 0xC4, 0x00, 0x14, 0x10, 1,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0x00,        // DHT AC 0
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,  // SOS
        0x3F,                                                        // the scan
        0xFF, 0xD9,                                                  // EOI
    };
    // The file is head, then 64 quantization entries all equal to 1, then tail; the count must
    // match the 64 entries the DQT header says follow.
    std::string out(reinterpret_cast<const char*>(kHead), sizeof kHead);
    out.append(64, '\x01');
    out.append(reinterpret_cast<const char*>(kTail), sizeof kTail);
    return out;
}

std::string DefaultVoiceWav() {
    constexpr std::uint32_t kRate = 8000, kSamples = kRate / 4;
    std::string out = "RIFF";
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of the fmt chunk, 8
    // of the data header and one byte per sample, so 36 + 2000 = 2036 here.
    Le(out, 36 + kSamples, 4);
    out += "WAVEfmt ";
    Le(out, 16, 4);
    Le(out, 1, 2);      // PCM
    Le(out, 1, 2);      // mono
    Le(out, kRate, 4);  // sample rate
    Le(out, kRate, 4);  // bytes per second
    Le(out, 1, 2);      // block align
    Le(out, 8, 2);      // bits per sample
    out += "data";
    Le(out, kSamples, 4);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        // 8-bit WAV samples are unsigned around 128, so the tone spans 68..188. At i = 5 the phase
        // is 2π·440·5/8000 ≈ 1.728 rad and sin ≈ 0.988, giving 128 + 59 = 187.
        const double wave = std::sin(2 * std::numbers::pi * 440.0 * i / kRate);
        out += static_cast<char>(static_cast<std::uint8_t>(128 + std::lround(60 * wave)));
    }
    return out;
}

std::string DefaultDocumentPdf(std::string_view line) {
    std::string text;
    for (char c : line) {
        // Parentheses and backslashes would end or alter the PDF string literal, so each is
        // preceded by a backslash: "a(b" becomes "a\(b". Any byte outside printable ASCII, UTF-8
        // bytes included, becomes '?'.
        if (c == '(' || c == ')' || c == '\\') text += '\\';
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    const std::string content = "BT /F1 24 Tf 72 760 Td (" + text + ") Tj ET\n";
    // Object numbers are positions in this list plus one, so the "2 0 R", "3 0 R", "4 0 R" and "5
    // 0 R" references depend on this order.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // This is the offset of the object's first byte, taken before appending; the first object
        // starts at 9, just after the 9-byte "%PDF-1.4\n".
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table covers object 0, the fixed head of the free list, plus each object, hence a count
    // of objects.size() + 1 = 6.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, " n "
        // and a newline. Offset 9 gives "0000000009 00000 n \n".
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    // startxref gives the byte offset of the "xref" keyword, recorded before the table was
    // written.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace fakemachine
