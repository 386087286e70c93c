#include "CoreDataTestModel.h"

#include <CoreData/TextFolding.h>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unicode/ucol.h>
#include <unicode/usearch.h>

namespace {

struct SearchCase {
    const char* name;
    std::optional<QString> text;
    QString search;
    bool matches;
};

class Search : public ::testing::TestWithParam<SearchCase> {};

// Each case is checked twice: against the stored text, as a fresh list's fetch sees it, and
// against the same text as an unsaved change in the context.
TEST_P(Search, FoldsCaseAndDiacriticsAndTakesTheTextLiterally) {
    const SearchCase& c = GetParam();
    {
        auto container = loadTestContainer();
        ASSERT_TRUE(container);
        auto entry = makeEntry(container->viewContext(), QString(), 1);
        entry->setText(c.text);
        makeEntry(container->viewContext(), QStringLiteral("0"), 2);
        ASSERT_TRUE(container->viewContext()->save(nullptr));
    }
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    const auto request = entriesNewestFirst(c.search);
    EXPECT_EQ(context->countForFetchRequest(*request, nullptr), c.matches ? 1u : 0u)
        << "stored text";

    auto entries = context->executeFetchRequest(*entriesNewestFirst(), nullptr);
    auto entry = objc_cast<Entry>((*entries)[1]);
    entry->setText(QStringLiteral("0"));
    EXPECT_EQ(context->countForFetchRequest(*request, nullptr), 0u);
    entry->setText(c.text);
    EXPECT_EQ(context->countForFetchRequest(*request, nullptr), c.matches ? 1u : 0u)
        << "changed text";
    EXPECT_EQ(request->predicate()->evaluateWithObject(*entry), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Store, Search,
    ::testing::Values(
        SearchCase{"PlainLettersFindAccents", QStringLiteral("Un café noir"),
                   QStringLiteral("cafe"), true},
        SearchCase{"CapitalsWithAccents", QStringLiteral("CAFÉ"), QStringLiteral("cafe"), true},
        SearchCase{"AccentsFindPlainLetters", QStringLiteral("cafe"), QStringLiteral("CAFÉ"), true},
        SearchCase{"SeveralWords", QStringLiteral("Crème Brûlée"), QStringLiteral("creme brulee"),
                   true},
        SearchCase{"DottedCapitalI", QStringLiteral("İstanbul"), QStringLiteral("istanbul"), true},
        SearchCase{"Greek", QStringLiteral("ΣΟΦΟΣ"), QStringLiteral("σοφος"), true},
        SearchCase{"GreekFinalSigma", QStringLiteral("σοφός"), QStringLiteral("ΣΟΦΟΣ"), true},
        SearchCase{"DecomposedFindsPrecomposed", QStringLiteral("caf\u00e9"),
                   QStringLiteral("cafe\u0301"), true},
        SearchCase{"PrecomposedFindsDecomposed", QStringLiteral("cafe\u0301"),
                   QStringLiteral("caf\u00e9"), true},
        SearchCase{"SharpS", QStringLiteral("Straße"), QStringLiteral("strasse"), true},
        SearchCase{"SlashedO", QStringLiteral("Søren"), QStringLiteral("soren"), true},
        SearchCase{"StrokedL", QStringLiteral("Łódź"), QStringLiteral("lodz"), true},
        SearchCase{"Ligature", QStringLiteral("ﬁle"), QStringLiteral("fi"), true},
        SearchCase{"DotlessI", QStringLiteral("Işık"), QStringLiteral("isik"), true},
        SearchCase{"OneCharacter", QStringLiteral("Banana"), QStringLiteral("B"), true},
        SearchCase{"OneCharacterMissing", QStringLiteral("Banana"), QStringLiteral("x"), false},
        SearchCase{"OtherWord", QStringLiteral("apple pie"), QStringLiteral("pear"), false},
        SearchCase{"Quote", QStringLiteral("she said \"hi\""), QStringLiteral("\"hi\""), true},
        SearchCase{"QuoteMissing", QStringLiteral("she said hi"), QStringLiteral("'hi'"), false},
        SearchCase{"PercentIsNoWildcard", QStringLiteral("1000 sure"), QStringLiteral("10%"),
                   false},
        SearchCase{"Percent", QStringLiteral("100% sure"), QStringLiteral("0% s"), true},
        SearchCase{"UnderscoreIsNoWildcard", QStringLiteral("a-b"), QStringLiteral("a_b"), false},
        SearchCase{"Backslash", QStringLiteral("C:\\notes"), QStringLiteral(":\\n"), true},
        SearchCase{"PredicateWord", QStringLiteral("tea or coffee"),
                   QStringLiteral("tea OR coffee"), true},
        SearchCase{"PredicateWordIsNoOperator", QStringLiteral("tea"),
                   QStringLiteral("tea OR coffee"), false},
        SearchCase{"InjectionIsText", QStringLiteral("x"), QStringLiteral("') OR 1=1 --"), false},
        SearchCase{"TwoBlanks", QStringLiteral("a  b"), QStringLiteral("  "), true},
        SearchCase{"TwoBlanksNeedTwo", QStringLiteral("a b c"), QStringLiteral("  "), false},
        SearchCase{"LineFeedsCount", QStringLiteral("first\nsecond"), QStringLiteral("t\ns"), true},
        SearchCase{"CyrillicShortI", QStringLiteral("Йогурт"), QStringLiteral("иогурт"), true},
        SearchCase{"CyrillicYo", QStringLiteral("ёлка"), QStringLiteral("ЕЛКА"), true},
        SearchCase{"HookedF", QStringLiteral("ƒlorin"), QStringLiteral("florin"), true},
        SearchCase{"HebrewPoints", QStringLiteral("שָׁלוֹם"), QStringLiteral("שלום"), true},
        SearchCase{"ArabicHarakat", QStringLiteral("العَرَبِيَّة"), QStringLiteral("العربية"), true},
        SearchCase{"ArabicHamzaOnAlef", QStringLiteral("أحمد"), QStringLiteral("احمد"), true},
        SearchCase{"DevanagariNukta", QStringLiteral("क़िला"), QStringLiteral("किला"), true},
        SearchCase{"ThaiToneMark", QStringLiteral("ไก่"), QStringLiteral("ไก"), true},
        SearchCase{"ThaiVowelIsALetter", QStringLiteral("คืนนี้"), QStringLiteral("คน"), false},
        SearchCase{"ThaiVowelAbove", QStringLiteral("กิน"), QStringLiteral("กน"), false},
        SearchCase{"ThaiSaraAm", QStringLiteral("ทำ"), QStringLiteral("ทา"), false},
        SearchCase{"DevanagariVowelSign", QStringLiteral("पुल"), QStringLiteral("पल"), false},
        SearchCase{"DevanagariVowelSignU", QStringLiteral("कुल"), QStringLiteral("कल"), false},
        SearchCase{"DevanagariVirama", QStringLiteral("पत्र"), QStringLiteral("पतर"), false},
        SearchCase{"DevanagariAnusvara", QStringLiteral("हंस"), QStringLiteral("हस"), false},
        SearchCase{"TamilVirama", QStringLiteral("கல்"), QStringLiteral("கல"), true},
        SearchCase{"TamilViramaIsKept", QStringLiteral("கலம்"), QStringLiteral("கல்"), false},
        SearchCase{"Flag", QStringLiteral("Madrid 🇪🇸"), QStringLiteral("🇪🇸"), true},
        SearchCase{"FlagIsNotTwoHalves", QStringLiteral("🇩🇪🇸🇪"), QStringLiteral("🇪🇸"), false},
        SearchCase{"FlagAfterAnother", QStringLiteral("🇩🇪🇪🇸"), QStringLiteral("🇪🇸"), true},
        SearchCase{"FlagAfterTwoOthers", QStringLiteral("🇩🇪🇸🇪🇪🇸"), QStringLiteral("🇪🇸"), true},
        SearchCase{"FlagsInARow", QStringLiteral("🇩🇪🇪🇸🇫🇷"), QStringLiteral("🇪🇸🇫🇷"), true},
        SearchCase{"HalfAFlagIsNotAFlag", QStringLiteral("🇪🇸"), QStringLiteral("🇪"), false},
        SearchCase{"LoneIndicator", QStringLiteral("x🇪y"), QStringLiteral("🇪"), true},
        SearchCase{"AbsentTextMatchesNothing", std::nullopt, QStringLiteral("a"), false},
        SearchCase{"EmptyTextMatchesNothing", QString(""), QStringLiteral(" "), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchFormat, KeepsItsArgumentOutOfTheFormat) {
    auto predicate = NSPredicate::predicateWithFormat(QStringLiteral("text CONTAINS[cd] %@"),
                                                      {QStringLiteral("%@ \" OR")});
    EXPECT_EQ(predicate->contains().key, QStringLiteral("text"));
    EXPECT_TRUE(predicate->contains().caseInsensitive);
    EXPECT_TRUE(predicate->contains().diacriticInsensitive);
    EXPECT_EQ(predicate->contains().text, QStringLiteral("%@ \" OR"));
    auto plain =
        NSPredicate::predicateWithFormat(QStringLiteral("text CONTAINS %@"), {QStringLiteral("A")});
    EXPECT_FALSE(plain->contains().caseInsensitive);
}

} // namespace

namespace {

// Enough long texts that the search splits the work, with the word at every offset of a text,
// across the blocks the scan tests at once, and at both ends.
TEST(SearchScan, FindsTheWordAtEveryOffsetOfLongTexts) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    const QString filler = QStringLiteral("Lorem ipsum dolor sit amet, çà et là. ").repeated(96);
    size_t expected = 0;
    for (int i = 0; i < 2400; ++i) {
        QString text = filler;
        if (i % 3 == 0) {
            text.insert((i * 37) % (text.size() + 1), QStringLiteral("Zanzibar"));
            ++expected;
        } else if (i % 3 == 1) {
            text.insert((i * 37) % (text.size() + 1), QStringLiteral("zanziba r"));
        }
        makeEntry(context, text, i);
    }
    ASSERT_TRUE(context->save(nullptr));
    auto reopened = loadTestContainer();
    const auto request = entriesNewestFirst(QStringLiteral("ZANZÍBAR"));
    EXPECT_EQ(reopened->viewContext()->countForFetchRequest(*request, nullptr), expected);
    EXPECT_EQ(reopened->viewContext()->countForFetchRequest(
                  *entriesNewestFirst(QStringLiteral("ç")), nullptr),
              2400u);
}

} // namespace

namespace {

// Stores the notes, then runs every search through the store's fetch and through the predicate
// on each object; both must give exactly the notes that `finds` finds.
void expectSearchesFind(const std::vector<QString>& notes, const std::set<QString>& searches,
                        const std::function<bool(const QString&, const QString&)>& finds) {
    {
        auto container = loadTestContainer();
        ASSERT_TRUE(container);
        for (size_t i = 0; i < notes.size(); ++i)
            makeEntry(container->viewContext(), notes[i], static_cast<double>(i + 1));
        ASSERT_TRUE(container->viewContext()->save(nullptr));
    }
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    const auto everything = context->executeFetchRequest(*entriesNewestFirst(), nullptr);
    ASSERT_TRUE(everything);
    for (const QString& search : searches) {
        std::set<QString> expected, found, evaluated;
        for (const QString& note : notes)
            if (finds(search, note)) expected.insert(note);
        const auto request = entriesNewestFirst(search);
        const auto results = context->executeFetchRequest(*request, nullptr);
        ASSERT_TRUE(results);
        for (const auto& object : *results)
            found.insert(*objc_cast<Entry>(object)->text());
        for (const auto& object : *everything)
            if (request->predicate()->evaluateWithObject(*object))
                evaluated.insert(*objc_cast<Entry>(object)->text());
        EXPECT_EQ(found, expected) << "search \"" << search.toStdString() << "\" in the store";
        EXPECT_EQ(evaluated, expected) << "search \"" << search.toStdString() << "\" by object";
    }
}

// An independent folding to check the store's against: whole-text operations on Qt's own
// Unicode tables (the store folds one character at a time through ICU), following the rules
// the user's guide gives: compatibility decomposition, full case folding, nonspacing marks
// dropped, stroked letters to their base, and composed again. Every nonspacing mark of the
// scripts below is an accent; Thai and the Indic scripts, whose marks are often letters, are
// compared with ICU's collation instead (SearchCollation).
QString oracleFolded(const QString& text) {
    static const std::map<char32_t, const char*> strokes{
        {U'ø', "o"}, {U'ł', "l"}, {U'đ', "d"},  {U'ð', "d"},  {U'ħ', "h"}, {U'ŧ', "t"},
        {U'ı', "i"}, {U'ƒ', "f"}, {U'æ', "ae"}, {U'œ', "oe"}, {U'þ', "th"}};
    // Qt's case folding is the simple one; full folding only adds the expansions below for
    // the letters the corpus holds.
    QString caseFolded = text.normalized(QString::NormalizationForm_KD).toCaseFolded();
    caseFolded.replace(QStringLiteral("ß"), QStringLiteral("ss"));
    const QString decomposed = caseFolded.normalized(QString::NormalizationForm_KD);
    QString kept;
    for (const char32_t c : decomposed.toUcs4()) {
        if (QChar::category(c) == QChar::Mark_NonSpacing) continue;
        if (auto it = strokes.find(c); it != strokes.end())
            kept += QString::fromUtf8(it->second);
        else
            kept += QString::fromUcs4(&c, 1);
    }
    return kept.normalized(QString::NormalizationForm_C);
}

// Notes in many scripts, with letters that decompose with marks and without them (Hangul
// syllables, two-part Bengali vowels), precomposed and typed apart.
const char* const kScriptNotes[] = {
    "한국어 공부",
    "하늘과 바람",
    "\u1112\u1161\u11ab\u1100\u116e\u11a8 jamo",
    "ㅎㅎ 웃음",
    "がっこう",
    "かっこう",
    "ｶﾞﾗｽ half width",
    "ガラス",
    "東京大学",
    "বাংলা কোথায়",
    "কে\u09be কোথায় apart",
    "العَرَبِيَّة",
    "العربية",
    "שָׁלוֹם",
    "שלום עולם",
    "Ἀθῆναι",
    "αθηναι ΣΟΦΟΣ",
    "Ёлка и йогурт",
    "елка",
    "Tiếng Việt",
    "Crème Brûlée",
    "Straße",
    "Søren Łódź",
    "ﬁle Ærø",
    "İstanbul Işık",
    "👍🏽 ok 🇫🇷",
    "ＡＢＣ full width",
    "cafe\u0301 decomposed",
};

TEST(SearchOracle, AgreesWithAnIndependentFoldingInManyScripts) {
    std::vector<QString> notes;
    for (const char* note : kScriptNotes)
        notes.push_back(QString::fromUtf8(note));
    // Every word, its first one and two letters, and the same in capitals, plus searches that
    // must not match a syllable they are only a part of.
    std::set<QString> searches{QStringLiteral("하"), QStringLiteral("한"), QStringLiteral("ㅎ"),
                               QStringLiteral("か"), QStringLiteral("が"), QStringLiteral("ｶ"),
                               QStringLiteral("কো"), QStringLiteral("ো"),  QStringLiteral("ss"),
                               QStringLiteral("ae"), QStringLiteral("e")};
    for (const QString& note : notes) {
        for (const QString& word : note.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            searches.insert(word);
            searches.insert(word.toUpper());
            QString prefix;
            for (const char32_t c : word.toUcs4().first(std::min<qsizetype>(2, word.size() - 1))) {
                // Half a flag finds no flag (the table above has those cases).
                if (c >= 0x1F1E6 && c <= 0x1F1FF) break;
                prefix += QString::fromUcs4(&c, 1);
                searches.insert(prefix);
            }
        }
    }

    expectSearchesFind(notes, searches, [](const QString& search, const QString& note) {
        const QString needle = oracleFolded(search);
        return !needle.isEmpty() && oracleFolded(note).contains(needle);
    });
}

} // namespace

namespace {

// Whether ICU's collation-based search at primary strength (case and accents ignored, the
// common meaning of a blind search) finds `search` in `text`.
bool collationFinds(const QString& search, const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    static UCollator* const collator = [] {
        UErrorCode openStatus = U_ZERO_ERROR;
        UCollator* made = ucol_open("", &openStatus);
        ucol_setStrength(made, UCOL_PRIMARY);
        return made;
    }();
    UStringSearch* searching = usearch_openFromCollator(
        reinterpret_cast<const UChar*>(search.utf16()), static_cast<int32_t>(search.size()),
        reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()), collator,
        nullptr, &status);
    const bool found = U_SUCCESS(status) && usearch_first(searching, &status) != USEARCH_DONE;
    usearch_close(searching);
    return found;
}

// Words of the scripts whose vowels, viramas and medial consonants are nonspacing marks: the
// words the store has to tell apart, with tone marks, nukta and killers that it may drop. Each
// script's words include pairs that differ only by a vowel sign or a virama.
const char* const kSyllableWords[] = {
    // Thai
    "คืนนี้",
    "คน",
    "กิน",
    "เป็น",
    "ภาษาไทย",
    "ที่นี่",
    "น้ำ",
    "ไก่",
    "ใคร",
    "สวัสดี",
    "ทำ",
    "ทา",
    "การ์ตูน",
    // Lao
    "ສະບາຍດີ",
    "ພາສາລາວ",
    "ເຮືອນ",
    "ກິນ",
    "ກິນເຂົ້າ",
    "ຂອບໃຈ",
    // Devanagari
    "कुल",
    "कल",
    "पुल",
    "पल",
    "हिन्दी",
    "क़िला",
    "किला",
    "भाषा",
    "प्रेम",
    "मित्र",
    "दिल्ली",
    "कुछ",
    "पत्र",
    "पतर",
    // Bengali
    "বাংলা",
    "কোথায়",
    "কুল",
    "কল",
    "আমি",
    "ভালো",
    "বন্ধু",
    "কিছু",
    "ড়",
    // Tamil
    "தமிழ்",
    "தொடர்",
    "கல்",
    "கால்",
    "கலம்",
    "கிளி",
    "வணக்கம்",
    "கீழ்",
    // Myanmar
    "မြန်မာ",
    "ကျေးဇူး",
    "ကို",
    "ကု",
    "ကူ",
    "ပြော",
    "သူ",
};

// Searches that are not words of the table: each differs from a word only by a vowel sign, a
// virama or a tone mark, or is a word's first syllables.
const char* const kSyllableSearches[] = {
    "คน",  "กน",  "ทา", "ไก", "เปน", "สวัส", "ກນ",  "ກິ",  "पल",  "कल", "कु", "पतर",
    "हिन", "किल", "কল", "কু",  "বনধু", "கல",  "கலம", "கா", "தமி", "ကူ",  "ကု", "မြန",
};

// Every word and every search above, in every word and every two words run together: the store
// must find exactly what ICU's collation finds. (Collation treats a Thai prevowel and the
// consonant after it as one unit, and a consonant after a virama as part of the cluster, so
// a search for a part of those finds nothing there; the store finds it as typed, and such
// searches are left out.)
TEST(SearchCollation, SyllableScriptsMatchAsCollationAtPrimaryStrength) {
    std::vector<QString> notes;
    std::set<QString> searches;
    for (const char* word : kSyllableWords) {
        notes.push_back(QString::fromUtf8(word));
        searches.insert(notes.back());
    }
    for (const char* search : kSyllableSearches)
        searches.insert(QString::fromUtf8(search));
    const size_t words = notes.size();
    for (size_t i = 0; i + 1 < words; ++i)
        notes.push_back(notes[i] + QLatin1Char(' ') + notes[i + 1]);
    expectSearchesFind(notes, searches, collationFinds);
}

} // namespace

namespace {

// Texts enough for the scan to split between threads (over 8 MB), with words that straddle the
// end of one text and the start of the next, flags in runs, and accented and Thai words.
std::vector<QString> scanCorpus() {
    const char* const words[] = {"the",  "then",   "Crème", "brûlée", "zanzi",   "bar",
                                 "ÉTÉ",  "Straße", "🇩🇪🇸🇪",  "🇪🇸",     "ภาษาไทย", "คืนนี้",
                                 "Łódź", "x",      "q",     "naïve",  "other",   "\n"};
    std::vector<QString> texts;
    uint32_t state = 12345;
    for (int i = 0; i < 2600; ++i) {
        QString text;
        while (text.size() < 3400) {
            state = state * 1103515245 + 12345;
            text += QString::fromUtf8(words[(state >> 16) % std::size(words)]);
            text += (state >> 8) % 7 ? QStringLiteral(" ") : QString();
        }
        if (i % 5 == 0) text += QStringLiteral("zanzi"); // the next text starts with "bar"
        if (i % 5 == 1) text.prepend(QStringLiteral("bar "));
        if (i % 97 == 0) text += QStringLiteral("zanzibar");
        texts.push_back(text);
    }
    return texts;
}

// The scan that splits the text between threads and tests many positions at once must find
// exactly what a plain search of each text finds, for needles of every length and rarity.
void storeTexts(const std::vector<QString>& texts) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    for (size_t i = 0; i < texts.size(); ++i)
        makeEntry(container->viewContext(), texts[i], static_cast<double>(i));
    ASSERT_TRUE(container->viewContext()->save(nullptr));
}

TEST(SearchScan, FindsWhatAPlainSearchOfEachTextFinds) {
    const std::vector<QString> texts = scanCorpus();
    ASSERT_NO_FATAL_FAILURE(storeTexts(texts));
    const textfolding::Options options{true, true};
    std::vector<std::string> folded;
    for (const QString& text : texts)
        folded.push_back(textfolding::folded(text, options));
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    const char* const searches[] = {
        "e",
        "q",
        "the",
        "zanzibar",
        "zanzibar ",
        "qxjvwz",
        "creme brulee",
        "ete",
        "strasse",
        "🇪🇸",
        "🇸🇪",
        "ภาษา",
        "x q",
        "th",
        "barzan",
        "zanzi bar",
        "e\nt",
        "lodz naive other the then creme brulee ete",
    };
    for (const char* search : searches) {
        const std::string needle = textfolding::folded(QString::fromUtf8(search), options);
        // Newest first, as the request sorts.
        std::vector<double> expected, found;
        for (size_t i = folded.size(); i-- > 0;)
            if (textfolding::findFolded(folded[i], needle) != std::string_view::npos)
                expected.push_back(static_cast<double>(i));
        const auto results =
            context->executeFetchRequest(*entriesNewestFirst(QString::fromUtf8(search)), nullptr);
        ASSERT_TRUE(results);
        for (const auto& object : *results)
            found.push_back(objc_cast<Entry>(object)->created()->timeIntervalSince1970());
        EXPECT_EQ(found, expected) << "search \"" << search << "\"";
    }
}

// Searches as typing makes them, each extending or cutting the one before (at its end or its
// start, through accents, flags, an accent alone and a search that keeps accents), with the
// context's own changes between them: edits, insertions, deletions and a save. Each result must
// be, in order, what a plain search of every text as it now is finds, also when a search reads
// only the texts that the one before it found.
TEST(SearchScan, TypedSearchesFindWhatAPlainSearchFindsAcrossChanges) {
    ASSERT_NO_FATAL_FAILURE(storeTexts(scanCorpus()));
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    std::map<double, std::shared_ptr<Entry>> entries; // by creation date
    const auto stored = context->executeFetchRequest(*entriesNewestFirst(), nullptr);
    ASSERT_TRUE(stored);
    for (const auto& object : *stored) {
        auto entry = objc_cast<Entry>(object);
        entries[entry->created()->timeIntervalSince1970()] = entry;
    }
    double clock = 10000; // later than every stored date
    const auto edit = [&](double created, const char* text) {
        entries.at(created)->setText(QString::fromUtf8(text));
        entries.at(created)->setChanged(NSDate(++clock));
    };
    const auto insert = [&](const char* text) {
        auto entry = makeEntry(context, QString::fromUtf8(text), ++clock);
        entries[clock] = entry;
    };
    const auto remove = [&](double created) {
        context->deleteObject(entries.at(created));
        entries.erase(created);
    };

    struct Step {
        const char* search;
        std::function<void()> change; // made before the search
        bool keepsAccents = false;
    };
    const std::vector<Step> steps{
        {"z"},
        {"za"},
        {"zan"},
        {"zanz",
         [&] {
             edit(3, "nothing here");
             edit(4, "a zanzibar tale");
         }},
        {"zanzi", [&] { insert("ZANZÍBAR at the end"); }},
        {"zanzib",
         [&] {
             remove(0);
             remove(4);
         }},
        {"zanziba", [&] { ASSERT_TRUE(context->save(nullptr)); }},
        {"zanzibar"},
        {"zanzibar ", [&] { edit(5, "zanzibar zanzibar "); }},
        {"zanzi"},
        {"\u0301"}, // an accent alone matches nothing
        {"zanzib"},
        {"bar"},
        {"zanzibar", [&] { insert("only a bar"); }},
        {"t"},
        {"th", [&] { edit(10, "THE END"); }},
        {"the"},
        {"then", [&] { remove(12); }},
        {"then "},
        {"brûlée"}, // longer, but no extension
        {"c"},
        {"cr"},
        {"crè"},
        {"crème b", [&] { insert("Crème B"); }},
        {"creme brulee"},
        {"🇪"},
        {"🇪🇸"},
        {"🇸"},
        {"🇸🇪", [&] { insert("🇸🇪 and 🇪🇸"); }},
        {"É", nullptr, true},
        {"ÉT", nullptr, true},
        {"ete"},
        {"ete "},
        {"ÉTÉ", nullptr, true},
    };
    for (const Step& step : steps) {
        if (step.change) ASSERT_NO_FATAL_FAILURE(step.change());
        const QString search = QString::fromUtf8(step.search);
        const textfolding::Options options{true, !step.keepsAccents};
        const std::string needle = textfolding::folded(search, options);
        std::vector<std::pair<double, double>> expected; // changed, created
        for (const auto& [created, entry] : entries)
            if (!needle.empty() &&
                textfolding::findFolded(textfolding::folded(*entry->text(), options), needle) !=
                    std::string_view::npos)
                expected.emplace_back(entry->changed()->timeIntervalSince1970(), created);
        std::sort(expected.rbegin(), expected.rend());
        std::vector<double> expectedCreated, found;
        for (const auto& [changed, created] : expected)
            expectedCreated.push_back(created);

        auto request = entriesNewestFirst();
        request->setPredicate(NSPredicate::predicateWithFormat(
            step.keepsAccents ? QStringLiteral("text CONTAINS[c] %@")
                              : QStringLiteral("text CONTAINS[cd] %@"),
            {search}));
        const auto results = context->executeFetchRequest(*request, nullptr);
        ASSERT_TRUE(results);
        for (const auto& object : *results)
            found.push_back(objc_cast<Entry>(object)->created()->timeIntervalSince1970());
        EXPECT_EQ(found, expectedCreated) << "search \"" << step.search << "\"";
    }
}

} // namespace
