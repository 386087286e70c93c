#pragma once
// Deterministic stores of generated notes for the benchmarks: about 600 bytes each of mixed
// languages with accents, first line a title, spread over a year of modification times.
// A store is generated once and kept under the build directory.
#include <QString>

// The path of a store of `count` notes, generating it when it is missing. It lies where the
// application looks for its store under generatedStoreHome(count) taken as XDG_DATA_HOME.
QString generatedStore(int count);
QString generatedStoreHome(int count);

// Search texts whose frequency the generator controls.
inline const char* const kOneLetter = "e";
inline const char* const kCommonWord = "the";    // in most notes
inline const char* const kRareWord = "zanzibar"; // in about one note in a thousand
inline const char* const kNoMatch = "qxjvwz";
inline const char* const kWithoutAccents = "creme"; // the notes hold "crème" and "Crème"
