// Items in a file of the user's own, for sessions without a Secret Service: the folder is 0700,
// the file 0600, and every change replaces the whole file atomically.
#include "KeychainStore.h"

#include <Foundation/NSBundle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Item {
    QString service;
    QString account;
    QByteArray data;
};

using Items = std::vector<Item>;

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += n;
    }
    return true;
}

class FileKeychainStore final : public KeychainStore {
public:
    OSStatus copy(const QString& service, const QString& account, QByteArray* result) override {
        std::lock_guard lock(mutex_);
        Items items;
        if (!load(items)) return errSecIO;
        auto it = find(items, service, account);
        if (it == items.end()) return errSecItemNotFound;
        if (result) *result = it->data;
        return errSecSuccess;
    }

    OSStatus add(const QString& service, const QString& account, const QByteArray& data) override {
        std::lock_guard lock(mutex_);
        Items items;
        if (!load(items)) return errSecIO;
        if (find(items, service, account) != items.end()) return errSecDuplicateItem;
        items.push_back({service, account, data});
        return save(items) ? errSecSuccess : errSecIO;
    }

    OSStatus update(const QString& service, const QString& account,
                    const QByteArray& data) override {
        std::lock_guard lock(mutex_);
        Items items;
        if (!load(items)) return errSecIO;
        auto it = find(items, service, account);
        if (it == items.end()) return errSecItemNotFound;
        it->data = data;
        return save(items) ? errSecSuccess : errSecIO;
    }

    OSStatus remove(const QString& service, const QString& account) override {
        std::lock_guard lock(mutex_);
        Items items;
        if (!load(items)) return errSecIO;
        auto it = find(items, service, account);
        if (it == items.end()) return errSecItemNotFound;
        items.erase(it);
        return save(items) ? errSecSuccess : errSecIO;
    }

private:
    static Items::iterator find(Items& items, const QString& service, const QString& account) {
        return std::find_if(items.begin(), items.end(), [&](const Item& item) {
            return item.service == service && item.account == account;
        });
    }

    // A missing file holds no items; an unreadable or damaged one is an error, so that a write
    // never replaces items it could not read.
    static bool load(Items& items) {
        QFile file(SecKeychainFilePath());
        if (!file.exists()) return true;
        if (!file.open(QIODevice::ReadOnly)) return false;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
        for (const QJsonValue& value : document.object().value(QLatin1String("items")).toArray()) {
            const QJsonObject object = value.toObject();
            const auto data = QByteArray::fromBase64Encoding(
                object.value(QLatin1String("data")).toString().toLatin1());
            if (!data) return false;
            items.push_back({object.value(QLatin1String("service")).toString(),
                             object.value(QLatin1String("account")).toString(), *data});
        }
        return true;
    }

    static bool save(const Items& items) {
        const QString path = SecKeychainFilePath();
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
            return false;

        QJsonArray array;
        for (const Item& item : items) {
            array.append(
                QJsonObject{{QLatin1String("service"), item.service},
                            {QLatin1String("account"), item.account},
                            {QLatin1String("data"), QString::fromLatin1(item.data.toBase64())}});
        }
        const QByteArray bytes =
            QJsonDocument(QJsonObject{{QLatin1String("items"), array}}).toJson();

        const QByteArray target = QFile::encodeName(path);
        const QByteArray temporary = target + ".new";
        ::unlink(temporary.constData());
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
        if (::close(fd) != 0 || !written ||
            ::rename(temporary.constData(), target.constData()) != 0) {
            ::unlink(temporary.constData());
            return false;
        }
        const int folderFd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
        return true;
    }

    std::mutex mutex_;
};

} // namespace

std::unique_ptr<KeychainStore> makeFileKeychainStore() {
    return std::make_unique<FileKeychainStore>();
}

QString SecKeychainFilePath() {
    return NSBundle::mainBundle().dataDirectory() + QStringLiteral("/keychain/items.json");
}
