/*
 * Converts between raw bytes and Base64 text in both directions. Decoding looks up each character
 * in a table built at compile time, one table per alphabet, so both public decoders share a single
 * loop and differ only in the table they pass. Encoding indexes the standard alphabet directly. No
 * state is kept between calls.
 */
#include "internal/nuvik/components/base64.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace nuvik::base64 {

namespace {

constexpr char standard_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t not_in_alphabet = -1;

/// The value of every byte in one alphabet, `not_in_alphabet` for the others.
using decoding_table = std::array<std::int8_t, 256>;

constexpr decoding_table make_table(char value_62, char value_63) {
    decoding_table table{};
    // Value-initialisation leaves zeros, and zero is the valid value of "A", so each entry must
    // first be marked as outside the alphabet.
    for (std::int8_t& entry : table) {
        entry = not_in_alphabet;
    }
    for (std::size_t value = 0; value < 62; ++value) {
        // The cast keeps the index within 0 to 255 where plain char is signed.
        table[static_cast<unsigned char>(standard_alphabet[value])] =
            static_cast<std::int8_t>(value);
    }
    table[static_cast<unsigned char>(value_62)] = 62;
    table[static_cast<unsigned char>(value_63)] = 63;
    return table;
}

constexpr decoding_table standard_table = make_table('+', '/');
constexpr decoding_table url_table = make_table('-', '_');

std::string decode_with(const std::string& text, const decoding_table& table) {
    std::string bytes;
    // An upper bound: every full group of four gives three bytes, and a partial last group at most
    // two.
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;  // up to four 6-bit values
    std::size_t filled = 0;
    for (const char c : text) {
        const std::int8_t value = table[static_cast<unsigned char>(c)];
        // Tested before the shift, because -1 converted to unsigned would set every bit of the
        // group.
        if (value == not_in_alphabet) {
            break;  // "=" is outside every alphabet too
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
            bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
            bytes.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            filled = 0;
        }
    }
    // "TWE=" stops at "=" with 19, 22 and 4 collected: the group is 79236, whose shifts by 10 and
    // 2 give 77 and 97, "Ma".
    if (filled == 3) {  // 18 bits: two bytes and two spare bits
        bytes.push_back(static_cast<char>((group >> 10) & 0xFF));
        bytes.push_back(static_cast<char>((group >> 2) & 0xFF));
    } else if (filled == 2) {  // 12 bits: one byte and four spare bits
        bytes.push_back(static_cast<char>((group >> 4) & 0xFF));
    }
    return bytes;
}

}  // namespace

std::string decode(const std::string& text) {
    return decode_with(text, standard_table);
}

std::string decode_url(const std::string& text) {
    return decode_with(text, url_table);
}

std::string encode(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;  // 24 bits, the missing bytes zero
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t byte =
                k < taken ? static_cast<unsigned char>(bytes[i + k]) : std::uint32_t{0};
            group = (group << 8) | byte;
        }
        // One character per started 6 bits, then padding up to four.
        for (std::size_t k = 0; k < 4; ++k) {
            // One taken byte fills two characters, two fill three, three fill four. "M" (0x4D)
            // makes the group 0x4D0000, read as 19 and 16, hence "TQ==".
            text.push_back(k <= taken ? standard_alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
        }
    }
    return text;
}

}  // namespace nuvik::base64
