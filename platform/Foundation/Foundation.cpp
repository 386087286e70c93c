#include "Foundation.h"

#include "Check.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

NSString NSObject::description() const {
    return QStringLiteral("<%1>").arg(QString::fromLatin1(typeid(*this).name()));
}

// Clock

namespace {
struct InstalledClock {
    std::mutex mutex;
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    // A worker may still hold the reference it took before a swap (a folding thread that outlives
    // the test that started it): replaced clocks stay alive. Only tests replace the clock.
    std::vector<std::shared_ptr<Clock>> replaced;
};
InstalledClock& installedClock() {
    static InstalledClock installed;
    return installed;
}
} // namespace

Clock& Clock::current() {
    InstalledClock& installed = installedClock();
    std::lock_guard lock(installed.mutex);
    return *installed.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    InstalledClock& installed = installedClock();
    std::lock_guard lock(installed.mutex);
    installed.replaced.push_back(std::move(installed.clock));
    installed.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

NSTimeInterval SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

NSTimeInterval SystemClock::uptime() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

NSDate NSDate::date() {
    return NSDate(Clock::current().now());
}

NSTimeInterval NSDate::timeIntervalSinceNow() const {
    return seconds_ - Clock::current().now();
}

// NSError

NSString NSError::localizedDescription() const {
    auto it = userInfo_.find(NSLocalizedDescriptionKey);
    if (it != userInfo_.end()) return it->second;
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)")
        .arg(domain_)
        .arg(code_);
}

NSString NSError::description() const {
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(domain_)
        .arg(code_)
        .arg(localizedDescription());
}

NSString NSError::userInfoDescription() const {
    QStringList parts;
    for (const auto& [key, value] : userInfo_)
        parts << QStringLiteral("%1 = %2;").arg(key, value);
    return QStringLiteral("{") + parts.join(QLatin1Char(' ')) + QStringLiteral("}");
}

// Checks

void checkFailed(const char* file, int line, const char* condition, const QString& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s%s%s\n", file, line, condition,
                 detail.isEmpty() ? "" : ": ", qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

// NSDateFormatter

namespace {

// The short time style is hours and minutes in every locale; a locale whose short format also
// shows seconds (the C locale's does) loses them, with the separator before them.
QString shortTimeFormat(const QLocale& locale) {
    static const QRegularExpression seconds(QStringLiteral("(m+)[^\\w]*s+(\\.?z+)?"));
    return locale.timeFormat(QLocale::ShortFormat).replace(seconds, QStringLiteral("\\1"));
}

} // namespace

QString NSDateFormatter::stringFromDate(const NSDate& date) const {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(date.timeIntervalSince1970() * 1000.0), QTimeZone::systemTimeZone());
    auto format = [](NSDateFormatterStyle s) {
        switch (s) {
        case NSDateFormatterStyle::ShortStyle:
            return QLocale::ShortFormat;
        case NSDateFormatterStyle::MediumStyle:
            return QLocale::ShortFormat;
        case NSDateFormatterStyle::LongStyle:
            return QLocale::LongFormat;
        case NSDateFormatterStyle::NoStyle:
            return QLocale::ShortFormat;
        }
        return QLocale::ShortFormat;
    };
    QStringList parts;
    if (dateStyle_ != NSDateFormatterStyle::NoStyle)
        parts << locale_.toString(when.date(), format(dateStyle_));
    if (timeStyle_ == NSDateFormatterStyle::ShortStyle)
        parts << locale_.toString(when.time(), shortTimeFormat(locale_));
    else if (timeStyle_ != NSDateFormatterStyle::NoStyle)
        parts << locale_.toString(when.time(), format(timeStyle_));
    return parts.join(QStringLiteral(", "));
}

// NSBundle

NSBundle& NSBundle::mainBundle() {
    static NSBundle bundle;
    return bundle;
}

static QString xdgDirectory(const char* variable, const char* fallbackUnderHome) {
    QString base = qEnvironmentVariable(variable);
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
    return base;
}

QString NSBundle::dataDirectory() const {
    return xdgDirectory("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + name_;
}

QString NSBundle::configDirectory() const {
    return xdgDirectory("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + name_;
}

// Runtime

namespace {
struct ClassEntry {
    NSString name;
    NSClassFactory factory;
};
std::map<std::type_index, ClassEntry>& classesByType() {
    static std::map<std::type_index, ClassEntry> classes;
    return classes;
}
} // namespace

void NSRegisterClass(const std::type_index& type, const NSString& name, NSClassFactory factory) {
    classesByType()[type] = {name, std::move(factory)};
}

NSString NSStringFromType(const std::type_index& type) {
    auto it = classesByType().find(type);
    return it == classesByType().end() ? QString::fromLatin1(type.name()) : it->second.name;
}

id NSMakeObjectOfClass(const NSString& name) {
    for (const auto& [type, entry] : classesByType())
        if (entry.name == name) return entry.factory();
    return nullptr;
}

// NSNotificationCenter

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
    static NSNotificationCenter center;
    return center;
}

void NSNotificationCenter::addObserver(const std::shared_ptr<void>& observer, Handler handler,
                                       const NSString& name, const id& object) {
    registrations_.push_back(
        {observer, observer.get(), std::move(handler), name, object, object == nullptr});
}

void NSNotificationCenter::removeObserver(const void* observer) {
    std::erase_if(registrations_, [observer](const Registration& r) { return r.key == observer; });
}

void NSNotificationCenter::postNotificationName(const NSString& name, const id& object,
                                                std::shared_ptr<const NSDictionary> userInfo) {
    std::erase_if(registrations_, [](const Registration& r) { return r.observer.expired(); });
    NSNotification note{name, object, std::move(userInfo)};
    // Handlers may register or remove observers while the notification is delivered.
    const auto snapshot = registrations_;
    for (const auto& r : snapshot) {
        if (r.name != name || r.observer.expired()) continue;
        if (!r.anyObject && r.object.lock() != object) continue;
        r.handler(note);
    }
}
