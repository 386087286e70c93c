#pragma once
#include <QString>
#include <QVariant>
#include <map>

// What the application says about itself: its name (the folder of its data and preferences, the
// window's title, the prefix of its messages on stderr) and its reverse-DNS identifier (the desktop
// entry, the keychain's schema). The platform has no name of its own: the application sets both
// before it starts (before any other thread, as the keychain's threads read them), and every
// name stored on disk follows from them.
class NSBundle {
public:
    static NSBundle& mainBundle();
    QString bundleIdentifier() const { return identifier_; }
    QString name() const { return name_; }
    void setBundleIdentifier(QString identifier) { identifier_ = std::move(identifier); }
    void setName(QString name) { name_ = std::move(name); }
    // The storyboard that UIApplicationMain loads for the window ("UIMainStoryboardFile").
    QString mainStoryboardFile() const { return mainStoryboard_; }
    void setMainStoryboardFile(QString name) { mainStoryboard_ = std::move(name); }

    // The application's information entries (its settings that are not the user's).
    QVariant objectForInfoDictionaryKey(const QString& key) const {
        auto it = info_.find(key);
        return it == info_.end() ? QVariant() : it->second;
    }
    void setInfoValue(const QString& key, QVariant value) { info_[key] = std::move(value); }

    // $XDG_DATA_HOME/<name> and $XDG_CONFIG_HOME/<name>, with the XDG fallbacks under $HOME.
    QString dataDirectory() const;
    QString configDirectory() const;

private:
    QString identifier_;
    QString name_;
    QString mainStoryboard_ = QStringLiteral("Main");
    std::map<QString, QVariant> info_;
};
