#include "UIKitPrivate.h"

#include <Foundation/NSBundle.h>

#include <QDir>
#include <QLockFile>
#include <cstdio>

std::unique_ptr<QLockFile> UIKitLockSingleInstance(const NSBundle& bundle) {
    QDir().mkpath(bundle.dataDirectory());
    auto lock = std::make_unique<QLockFile>(bundle.dataDirectory() + QLatin1Char('/') +
                                            bundle.name() + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            std::fprintf(stderr, "%s is already running.\n", qPrintable(bundle.name()));
        else
            std::fprintf(stderr, "%s cannot create its lock file in %s.\n",
                         qPrintable(bundle.name()), qPrintable(bundle.dataDirectory()));
        return nullptr;
    }
    return lock;
}
