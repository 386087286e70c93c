#include "CoreDataTestModel.h"

#include <gtest/gtest.h>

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
