#include "CoreDataTestModel.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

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

// An independent folding to check the store's against: whole-text operations on Qt's own
// Unicode tables (the store folds one character at a time through ICU), following the rules
// the user's guide gives: compatibility decomposition, full case folding, nonspacing marks
// dropped, stroked letters to their base, and composed again.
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
// syllables, two-part Indic vowels), precomposed and typed apart.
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
    "हिन्दी भाषा",
    "क़िला",
    "कुछ नहीं",
    "বাংলা কোথায়",
    "কে\u09be কোথায় apart",
    "தொடர் தமிழ்",
    "ภาษาไทย ที่นี่",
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
    {
        auto container = loadTestContainer();
        ASSERT_TRUE(container);
        for (size_t i = 0; i < notes.size(); ++i)
            makeEntry(container->viewContext(), notes[i], static_cast<double>(i + 1));
        ASSERT_TRUE(container->viewContext()->save(nullptr));
    }
    // Every word, its first one and two letters, and the same in capitals, plus searches that
    // must not match a syllable they are only a part of.
    std::set<QString> searches{QStringLiteral("하"), QStringLiteral("한"), QStringLiteral("ㅎ"),
                               QStringLiteral("か"), QStringLiteral("が"), QStringLiteral("ｶ"),
                               QStringLiteral("क"),  QStringLiteral("কো"), QStringLiteral("ো"),
                               QStringLiteral("ss"), QStringLiteral("ae"), QStringLiteral("e")};
    for (const QString& note : notes) {
        for (const QString& word : note.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            searches.insert(word);
            searches.insert(word.toUpper());
            QString prefix;
            for (const char32_t c : word.toUcs4().first(std::min<qsizetype>(2, word.size() - 1))) {
                prefix += QString::fromUcs4(&c, 1);
                searches.insert(prefix);
            }
        }
    }

    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    const auto everything = context->executeFetchRequest(*entriesNewestFirst(), nullptr);
    ASSERT_TRUE(everything);
    for (const QString& search : searches) {
        const QString needle = oracleFolded(search);
        std::set<QString> expected, found, evaluated;
        for (const QString& note : notes)
            if (!needle.isEmpty() && oracleFolded(note).contains(needle)) expected.insert(note);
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

} // namespace
