#include "NSUserDefaults.h"

#include "NSBundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>
#include <cstdio>
#include <limits>

// The file holds one JSON object; each value is tagged with its type so that an integer, a
// float and a date read back as what was stored: {"key": {"type": "int", "value": 30}}.

namespace {
std::unique_ptr<NSUserDefaults>& standardInstance() {
    static std::unique_ptr<NSUserDefaults> instance;
    return instance;
}

// Values beyond float's range become infinities rather than an undefined conversion.
float toFloat(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest) return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return float(value);
}

QJsonObject encode(const NSPropertyValue& value) {
    struct Visitor {
        QJsonObject operator()(bool v) const { return {{"type", "bool"}, {"value", v}}; }
        QJsonObject operator()(long long v) const {
            return {{"type", "int"}, {"value", QString::number(v)}};
        }
        QJsonObject operator()(float v) const { return {{"type", "float"}, {"value", double(v)}}; }
        QJsonObject operator()(double v) const { return {{"type", "double"}, {"value", v}}; }
        QJsonObject operator()(const QString& v) const {
            return {{"type", "string"}, {"value", v}};
        }
        QJsonObject operator()(const NSDate& v) const {
            return {{"type", "date"}, {"value", v.timeIntervalSince1970()}};
        }
    };
    return std::visit(Visitor{}, value);
}

std::optional<NSPropertyValue> decode(const QJsonValue& json) {
    const QJsonObject o = json.toObject();
    const QString type = o.value("type").toString();
    const QJsonValue v = o.value("value");
    if (type == "bool" && v.isBool()) return v.toBool();
    if (type == "int" && v.isString()) {
        bool ok = false;
        long long n = v.toString().toLongLong(&ok);
        if (ok) return n;
    }
    if (type == "float" && v.isDouble()) return toFloat(v.toDouble());
    if (type == "double" && v.isDouble()) return v.toDouble();
    if (type == "string" && v.isString()) return v.toString();
    if (type == "date" && v.isDouble()) return NSDate(v.toDouble());
    return std::nullopt;
}

double numeric(const NSPropertyValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto i = std::get_if<long long>(&v)) return double(*i);
    if (auto f = std::get_if<float>(&v)) return *f;
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto s = std::get_if<QString>(&v)) return s->toDouble();
    return 0;
}
} // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
    auto& instance = standardInstance();
    if (!instance)
        instance = std::make_unique<NSUserDefaults>(NSBundle::mainBundle().configDirectory() +
                                                    QStringLiteral("/preferences.json"));
    return *instance;
}

void NSUserDefaults::resetStandardUserDefaults() {
    standardInstance().reset();
}

NSUserDefaults::NSUserDefaults(QString path) : path_(std::move(path)) {
    load();
}

void NSUserDefaults::load() {
    QFile file(path_);
    fileWasAbsent_ = !file.exists();
    if (fileWasAbsent_) return;
    QString problem;
    QJsonDocument doc;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        QJsonParseError error{};
        doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError)
            problem = error.errorString();
        else if (!doc.isObject())
            problem = QStringLiteral("not a JSON object");
    }
    if (!problem.isEmpty()) {
        // Keep the bad file for the user to look at; the next write must not destroy it.
        const QString copy =
            path_ + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
        QFile::copy(path_, copy);
        std::fprintf(stderr,
                     "%s: preferences file %s could not be read (%s); a copy is kept at %s, "
                     "starting from the defaults.\n",
                     qPrintable(NSBundle::mainBundle().name()), qPrintable(path_),
                     qPrintable(problem), qPrintable(copy));
        return;
    }
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it)
        if (auto value = decode(it.value())) stored_[it.key()] = *value;
}

void NSUserDefaults::persist() const {
    QJsonObject root;
    for (const auto& [key, value] : stored_)
        root.insert(key, encode(value));
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 ||
        !file.commit())
        std::fprintf(stderr, "%s: preferences could not be written to %s: %s\n",
                     qPrintable(NSBundle::mainBundle().name()), qPrintable(path_),
                     qPrintable(file.errorString()));
}

void NSUserDefaults::registerDefaults(const std::map<NSString, NSPropertyValue>& defaults) {
    for (const auto& [key, value] : defaults)
        registered_[key] = value;
}

std::optional<NSPropertyValue> NSUserDefaults::objectForKey(const NSString& key) const {
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

std::optional<QString> NSUserDefaults::stringForKey(const NSString& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (auto s = std::get_if<QString>(&*v)) return *s;
    if (std::holds_alternative<long long>(*v) || std::holds_alternative<float>(*v) ||
        std::holds_alternative<double>(*v))
        return QString::number(numeric(*v));
    return std::nullopt;
}

bool NSUserDefaults::boolForKey(const NSString& key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (auto s = std::get_if<QString>(&*v)) {
        const QString t = s->trimmed().toLower();
        return t == "yes" || t == "true" || t.toLongLong() != 0;
    }
    if (std::holds_alternative<NSDate>(*v)) return false;
    return numeric(*v) != 0;
}

NSInteger NSUserDefaults::integerForKey(const NSString& key) const {
    auto v = objectForKey(key);
    if (!v || std::holds_alternative<NSDate>(*v)) return 0;
    // Only a number within NSInteger's range converts; any other reads as 0.
    const double n = numeric(*v);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(n >= -limit && n < limit)) return 0;
    return NSInteger(n);
}

float NSUserDefaults::floatForKey(const NSString& key) const {
    auto v = objectForKey(key);
    if (!v || std::holds_alternative<NSDate>(*v)) return 0;
    return toFloat(numeric(*v));
}

void NSUserDefaults::setObjectForKey(const NSPropertyValue& value, const NSString& key) {
    stored_[key] = value;
    persist();
}
void NSUserDefaults::setBoolForKey(bool value, const NSString& key) {
    setObjectForKey(value, key);
}
void NSUserDefaults::setIntegerForKey(NSInteger value, const NSString& key) {
    setObjectForKey(static_cast<long long>(value), key);
}
void NSUserDefaults::setFloatForKey(float value, const NSString& key) {
    setObjectForKey(value, key);
}

void NSUserDefaults::removeObjectForKey(const NSString& key) {
    if (stored_.erase(key)) persist();
}
