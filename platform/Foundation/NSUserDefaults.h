#pragma once
// The per-user preferences store: typed reads and writes, registered defaults kept in memory,
// stored values in one JSON file under $XDG_CONFIG_HOME/<application name>/.
#include "NSDate.h"
#include "NSObject.h"
#include <QString>
#include <map>
#include <optional>
#include <variant>

using NSPropertyValue = std::variant<bool, long long, float, double, QString, NSDate>;

class NSUserDefaults {
public:
    static NSUserDefaults& standardUserDefaults();

    // A store backed by the given file; used by standardUserDefaults() and by tests.
    explicit NSUserDefaults(QString path);

    void registerDefaults(const std::map<NSString, NSPropertyValue>& defaults);

    std::optional<NSPropertyValue> objectForKey(const NSString& key) const;
    std::optional<QString> stringForKey(const NSString& key) const;
    bool boolForKey(const NSString& key) const;
    NSInteger integerForKey(const NSString& key) const;
    float floatForKey(const NSString& key) const;

    void setObjectForKey(const NSPropertyValue& value, const NSString& key);
    void setBoolForKey(bool value, const NSString& key);
    void setIntegerForKey(NSInteger value, const NSString& key);
    void setFloatForKey(float value, const NSString& key);
    void removeObjectForKey(const NSString& key);

    // Stored values only, without the registered defaults.
    const std::map<NSString, NSPropertyValue>& storedValues() const { return stored_; }
    const QString& path() const { return path_; }
    // No file was there when the store was opened: not even a damaged one, which is set aside
    // and read as the defaults.
    bool fileWasAbsent() const { return fileWasAbsent_; }

    // Drops the standard store so that the next call reads its file again (tests, new homes).
    static void resetStandardUserDefaults();

private:
    void load();
    void persist() const;

    QString path_;
    bool fileWasAbsent_ = false;
    std::map<NSString, NSPropertyValue> stored_;
    std::map<NSString, NSPropertyValue> registered_;
};
