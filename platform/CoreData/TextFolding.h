#pragma once
// The text form that CONTAINS compares: UTF-8, with case folded ([c]: full case folding, so
// "ß" is "ss") and diacritics removed ([d]: compatibility decomposition, nonspacing marks
// dropped, letters whose stroke or dot is part of the letter mapped to their base:
// ø ł đ ħ ŧ ı æ œ ð þ, then composed again, so that letters that decompose without marks, such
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

} // namespace textfolding
