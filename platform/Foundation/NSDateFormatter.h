#pragma once
#include "NSDate.h"
#include <QLocale>
#include <QString>

enum class NSDateFormatterStyle { NoStyle = 0, ShortStyle = 1, MediumStyle = 2, LongStyle = 3 };

// Formats dates in the user's locale, or the one it is given, and the user's time zone.
class NSDateFormatter {
public:
    void setLocale(const QLocale& locale) { locale_ = locale; }
    void setDateStyle(NSDateFormatterStyle s) { dateStyle_ = s; }
    void setTimeStyle(NSDateFormatterStyle s) { timeStyle_ = s; }
    QString stringFromDate(const NSDate& date) const;

private:
    NSDateFormatterStyle dateStyle_ = NSDateFormatterStyle::NoStyle;
    NSDateFormatterStyle timeStyle_ = NSDateFormatterStyle::NoStyle;
    QLocale locale_ = QLocale::system();
};
