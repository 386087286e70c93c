#pragma once
// The text form that CONTAINS compares: UTF-8, with case folded ([c]: full case folding, so
// "ß" is "ss") and diacritics removed ([d]: compatibility decomposition, nonspacing marks
// that are accents dropped, letters whose stroke or dot is part of the letter mapped to their base:
// ø ł đ ħ ŧ ı ƒ æ œ ð þ, then composed again, so that letters that decompose without marks, such
// as Hangul syllables, are compared whole). Folding works character by character, composing
// across characters only where one joins the one before it, so a text and any of its pieces
// fold alike.
#include <QStringView>
#include <string>

namespace textfolding {

struct Options {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
};

void appendFolded(QStringView text, Options options, std::string& out);
std::string folded(QStringView text, Options options);
// Folds UTF-8 text (as stored) without going through UTF-16 for its ASCII parts.
void appendFoldedUtf8(std::string_view utf8, Options options, std::string& out);

// A flag is a pair of regional indicators, and a run of them pairs up from its start: a match
// that begins or ends inside a pair is half of one flag and half of the next ("🇪🇸" inside
// "🇩🇪🇸🇪"). Whether the `length` bytes at `at` of folded `text` keep every flag whole.
bool keepsFlagsWhole(std::string_view text, size_t at, size_t length);
// Whether the folded `needle` begins or ends with a regional indicator, the only case in which a
// byte match can split a flag.
bool touchesFlags(std::string_view needle);
// The first match of folded `needle` in folded `text` at or after `from` that keeps flags whole;
// npos when there is none.
size_t findFolded(std::string_view text, std::string_view needle, size_t from = 0);

} // namespace textfolding
