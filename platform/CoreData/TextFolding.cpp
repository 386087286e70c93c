#include "TextFolding.h"

#include <Foundation/Check.h>

#include <QString>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace textfolding {
namespace {

char32_t strokeBase(char32_t c, std::u32string& out) {
    switch (c) {
    case U'ø':
        return U'o';
    case U'Ø':
        return U'O';
    case U'ł':
        return U'l';
    case U'Ł':
        return U'L';
    case U'đ':
        return U'd';
    case U'Đ':
        return U'D';
    case U'ð':
        return U'd';
    case U'Ð':
        return U'D';
    case U'ħ':
        return U'h';
    case U'Ħ':
        return U'H';
    case U'ŧ':
        return U't';
    case U'Ŧ':
        return U'T';
    case U'ı':
        return U'i';
    case U'ƒ':
        return U'f';
    case U'æ':
        out += U'a';
        return U'e';
    case U'Æ':
        out += U'A';
        return U'E';
    case U'œ':
        out += U'o';
        return U'e';
    case U'Œ':
        out += U'O';
        return U'E';
    case U'þ':
        out += U't';
        return U'h';
    case U'Þ':
        out += U'T';
        return U'H';
    default:
        return c;
    }
}

void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

const icu::Normalizer2* composer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? nfc : nullptr;
}

// Composes folded UTF-8 again: once its marks are gone, a letter that decomposes without them
// (a Hangul syllable into its jamo) must be whole again, or "하" would be found inside "한".
std::string composed(const std::string& utf8) {
    const icu::Normalizer2* nfc = composer();
    if (!nfc) return utf8;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = nfc->normalize(icu::UnicodeString::fromUTF8(utf8), status);
    if (U_FAILURE(status)) return utf8;
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct Piece {
    std::string text;
    // It begins with a character that composes with the one before it (a Hangul vowel or
    // final after a leading consonant): the text it lands in must be composed again.
    bool joinsPrevious = false;
};

// Whether a nonspacing mark is an accent, which a diacritic-blind comparison drops. In Thai, Lao,
// Myanmar and the Indic scripts most marks spell the syllable: a vowel sign, a virama, an
// anusvara or a medial consonant changes the word ("कल" is not "कुल"), and only the marks Unicode
// calls diacritics (tone marks, nukta, cantillation) are accents there, viramas excepted. Marks
// of the other scripts (Latin accents, Greek tonos, Hebrew points, Arabic harakat, hamza and
// madda) have no part in a syllable's spelling and are all accents, as they always were here.
bool isAccent(char32_t c) {
    const auto mark = static_cast<UChar32>(c);
    if (u_charType(mark) != U_NON_SPACING_MARK) return false;
    if (u_hasBinaryProperty(mark, UCHAR_DIACRITIC)) return u_getCombiningClass(mark) != 9;
    return u_getIntPropertyValue(mark, UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_OTHER;
}

// The folding of one code point through ICU.
Piece foldCodePoint(char32_t c, Options options) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString text{static_cast<UChar32>(c)};
    if (options.diacriticInsensitive && U_SUCCESS(status)) text = nfkd->normalize(text, status);
    if (options.caseInsensitive) text.foldCase(U_FOLD_CASE_DEFAULT);
    if (options.diacriticInsensitive && U_SUCCESS(status)) text = nfkd->normalize(text, status);
    std::string out;
    std::u32string extra;
    for (int32_t i = 0; i < text.length();) {
        char32_t cp = static_cast<char32_t>(text.char32At(i));
        i += U16_LENGTH(cp);
        if (options.diacriticInsensitive) {
            if (isAccent(cp)) continue;
            extra.clear();
            cp = strokeBase(cp, extra);
            for (char32_t e : extra)
                appendUtf8(e, out);
        }
        appendUtf8(cp, out);
    }
    if (!options.diacriticInsensitive || out.empty()) return {out};
    Piece piece{composed(out)};
    const icu::Normalizer2* nfc = composer();
    UChar32 first;
    U8_GET(reinterpret_cast<const uint8_t*>(piece.text.data()), 0, 0,
           static_cast<int32_t>(piece.text.size()), first);
    piece.joinsPrevious = nfc && !nfc->hasBoundaryBefore(first);
    return piece;
}

// Foldings of every code point, made a block of 256 at a time on first use and then shared by
// every thread.
class FoldTable {
public:
    explicit FoldTable(Options options) : options_(options) {}

    // The folded text of `c`; sets `joins` when it composes with what precedes it.
    std::string_view fold(char32_t c, bool& joins) {
        if (c > 0x10FFFF) c = U'\uFFFD';
        const Block* block = blocks_[c >> 8].load(std::memory_order_acquire);
        if (!block) block = makeBlock(c >> 8);
        const uint32_t ref = block->refs[c & 0xFF];
        if (ref & kJoins) joins = true;
        return std::string_view(block->text).substr(ref >> 8, ref & kLength);
    }

private:
    static constexpr uint32_t kJoins = 0x80, kLength = 0x7F;
    struct Block {
        std::string text;
        std::array<uint32_t, 256> refs{}; // offset << 8 | joins | length
    };

    const Block* makeBlock(char32_t high) {
        std::lock_guard lock(mutex_);
        if (const Block* existing = blocks_[high].load(std::memory_order_acquire)) return existing;
        auto block = std::make_unique<Block>();
        for (char32_t low = 0; low < 256; ++low) {
            const char32_t c = high << 8 | low;
            const Piece piece = (c >= 0xD800 && c <= 0xDFFF) ? Piece() : foldCodePoint(c, options_);
            // The longest folding of one code point (an Arabic ligature) is some 40 bytes.
            JOTTA_CHECK(piece.text.size() <= kLength);
            block->refs[low] = static_cast<uint32_t>(block->text.size()) << 8 |
                               (piece.joinsPrevious ? kJoins : 0) |
                               static_cast<uint32_t>(piece.text.size());
            block->text += piece.text;
        }
        Block* raw = block.release();
        blocks_[high].store(raw, std::memory_order_release);
        return raw;
    }

    Options options_;
    std::mutex mutex_;
    std::array<std::atomic<const Block*>, 0x110000 / 256> blocks_{};
};

FoldTable& tableFor(Options options) {
    static FoldTable caseOnly({true, false});
    static FoldTable diacriticsOnly({false, true});
    static FoldTable both({true, true});
    if (options.caseInsensitive && options.diacriticInsensitive) return both;
    return options.caseInsensitive ? caseOnly : diacriticsOnly;
}

void appendNonAscii(char32_t c, Options options, std::string& out, bool& joins) {
    if (!options.caseInsensitive && !options.diacriticInsensitive) {
        appendUtf8(c, out);
    } else {
        out += tableFor(options).fold(c, joins);
    }
}

// Characters fold one at a time; where one composes with the one before it, the text appended
// since `from` is composed again (rare: jamo typed apart, or marks between them).
void composeFrom(size_t from, bool joins, std::string& out) {
    if (!joins) return;
    const std::string tail = composed(out.substr(from));
    out.replace(from, std::string::npos, tail);
}

inline char foldAscii(char c, Options options) {
    return (options.caseInsensitive && c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A'))
                                                             : c;
}

} // namespace

void appendFolded(QStringView text, Options options, std::string& out) {
    const size_t from = out.size();
    bool joins = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            out += foldAscii(static_cast<char>(unit), options);
            ++i;
            continue;
        }
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < n &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            i += 2;
        } else {
            c = QChar::isSurrogate(unit) ? U'\uFFFD' : c;
            ++i;
        }
        appendNonAscii(c, options, out, joins);
    }
    composeFrom(from, joins, out);
}

std::string folded(QStringView text, Options options) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    appendFolded(text, options, out);
    return out;
}

void appendFoldedUtf8(std::string_view utf8, Options options, std::string& out) {
    const size_t from = out.size();
    bool joins = false;
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        // A run of ASCII is copied whole, then lowered in place.
        const size_t runStart = i;
        while (i < n && static_cast<unsigned char>(utf8[i]) < 0x80)
            ++i;
        if (i > runStart) {
            const size_t at = out.size();
            out.append(utf8.data() + runStart, i - runStart);
            if (options.caseInsensitive) {
                for (char* p = out.data() + at; p != out.data() + out.size(); ++p)
                    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
            }
            if (i == n) break;
        }
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t c = length == 4   ? lead & 0x07
                     : length == 3 ? lead & 0x0F
                     : length == 2 ? lead & 0x1F
                                   : U'\uFFFD';
        bool valid = length > 1 && i + static_cast<size_t>(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        if (!valid) {
            c = U'\uFFFD';
            length = 1;
        }
        i += static_cast<size_t>(length);
        appendNonAscii(c, options, out, joins);
    }
    composeFrom(from, joins, out);
}

namespace {

// U+1F1E6 to U+1F1FF in UTF-8. A lead byte never follows another character's bytes, so four bytes
// that look like one are one.
bool isRegionalIndicator(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
    return p[0] == 0xF0 && p[1] == 0x9F && p[2] == 0x87 && p[3] >= 0xA6 && p[3] <= 0xBF;
}

// How many regional indicators come right before `at`, back to the start of their run.
size_t indicatorsBefore(std::string_view text, size_t at) {
    size_t count = 0;
    for (; at >= 4 && isRegionalIndicator(text, at - 4); at -= 4)
        ++count;
    return count;
}

} // namespace

bool touchesFlags(std::string_view needle) {
    return isRegionalIndicator(needle, 0) ||
           (needle.size() >= 4 && isRegionalIndicator(needle, needle.size() - 4));
}

bool keepsFlagsWhole(std::string_view text, size_t at, size_t length) {
    if (isRegionalIndicator(text, at) && indicatorsBefore(text, at) % 2 != 0) return false;
    const size_t end = at + length;
    // Ending after an odd count splits a pair only when the run goes on.
    return !(length >= 4 && isRegionalIndicator(text, end - 4) && isRegionalIndicator(text, end) &&
             indicatorsBefore(text, end) % 2 != 0);
}

size_t findFolded(std::string_view text, std::string_view needle, size_t from) {
    const bool flags = touchesFlags(needle);
    for (size_t at = text.find(needle, from); at != std::string_view::npos;
         at = text.find(needle, at + 1))
        if (!flags || keepsFlagsWhole(text, at, needle.size())) return at;
    return std::string_view::npos;
}

} // namespace textfolding
