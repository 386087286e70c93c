// Items in a file of the user's own, for sessions without a Secret Service: the folder is 0700,
// the file 0600, and every change replaces the whole file atomically.
//
// The file is only ever read as a regular file of the user's own, opened without following a
// symbolic link and without waiting (a FIFO put in its place must not hold the program up);
// anything else at its path is taken as damaged. Looser modes are narrowed again, with a note.
#include "KeychainStore.h"

#include <Foundation/NSBundle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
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

// Narrows a mode that lets others in, and says so: someone or something changed it.
void narrowMode(int fd, const struct stat& info, mode_t wanted, const QString& path) {
    if ((info.st_mode & 07777) == wanted) return;
    if (::fchmod(fd, wanted) != 0) return;
    std::fprintf(stderr, "%s: %s had mode %04o; set back to %04o.\n",
                 qPrintable(NSBundle::mainBundle().name()), qPrintable(path),
                 unsigned(info.st_mode & 07777), unsigned(wanted));
}

// The folder must be the user's own directory; its mode is narrowed to 0700.
bool checkFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (own) narrowMode(fd, info, 0700, folder);
    ::close(fd);
    return own;
}

// The file's bytes; none when it is there but not a regular file of the user's own, or cannot be
// read. A missing file reads as empty, with exists false.
std::optional<QByteArray> readOwnFile(const QString& path, bool& exists) {
    exists = false;
    if (!checkFolder(QFileInfo(path).absolutePath())) return std::nullopt;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return QByteArray();
        exists = true;
        return std::nullopt;
    }
    exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    narrowMode(fd, info, 0600, path);
    QByteArray bytes;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

class FileKeychainStore final : public KeychainStore {
public:
    bool answersAtOnce() const override { return true; }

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
        bool exists = false;
        const std::optional<QByteArray> bytes = readOwnFile(SecKeychainFilePath(), exists);
        if (!bytes) return false;
        if (!exists) return true;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
        for (const QJsonValue& value : document.object().value(QLatin1String("items")).toArray()) {
            const QJsonObject object = value.toObject();
            const auto data = QByteArray::fromBase64Encoding(
                object.value(QLatin1String("data")).toString().toLatin1(),
                QByteArray::AbortOnBase64DecodingErrors);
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
