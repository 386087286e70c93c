// The short styles of the date formatter: the editor's title shows the day and the time to the
// minute, whatever the user's locale is.
#include "TestSupport.h"

#include <Foundation/NSDateFormatter.h>

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

// 5 March 2026, 14:07:59 on the user's own clock.
NSDate afternoon() {
    const QDateTime local(QDate(2026, 3, 5), QTime(14, 7, 59));
    return NSDate(double(local.toSecsSinceEpoch()));
}

QString shortTime(const QLocale& locale) {
    NSDateFormatter formatter;
    formatter.setLocale(locale);
    formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    // Newer locale data puts a narrow no-break space before the day period.
    return formatter.stringFromDate(afternoon()).replace(QChar(0x202F), QLatin1Char(' '));
}

TEST(DateFormatter, ShortTimeIsHoursAndMinutesInEveryLocale) {
    struct Case {
        QLocale locale;
        QString expected;
    };
    const Case cases[] = {
        {QLocale::c(), QStringLiteral("14:07")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("14:07")},
        {QLocale(QLocale::Finnish, QLocale::Finland), QStringLiteral("14.07")},
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("2:07 PM")},
        {QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("14:07")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortTime(c.locale).toStdString(), c.expected.toStdString())
            << c.locale.name().toStdString();
}

TEST(DateFormatter, TitleJoinsShortDateAndShortTime) {
    NSDateFormatter formatter;
    formatter.setLocale(QLocale::c());
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    const QString title = formatter.stringFromDate(afternoon());
    EXPECT_TRUE(title.endsWith(QStringLiteral(", 14:07"))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("2026"))) << title.toStdString();
    EXPECT_FALSE(title.contains(QStringLiteral("59"))) << title.toStdString();
}

TEST(DateFormatter, NoStylesGiveNoText) {
    EXPECT_EQ(NSDateFormatter().stringFromDate(afternoon()), QString());
}

} // namespace
