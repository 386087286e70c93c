#include "Helpers.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/Clock.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSDateFormatter.h>
#include <Foundation/NSNotificationCenter.h>
#include <Foundation/NSUserDefaults.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unistd.h>
#include <utility>

// MARK: - Notes

std::shared_ptr<NSManagedObjectContext> sharedContext;

namespace {

// Saving failed: nothing is lost yet, because the context keeps every change for the next save
// point, but the user must know that the notes are not on disk.
void tellUserSaveFailed(const NSError& error) {
    presentAlert(QStringLiteral("Notes Not Saved"),
                 QStringLiteral("Your latest changes could not be written to disk (%1). Jotta "
                                "keeps them and tries again the next time it saves.")
                     .arg(error.localizedDescription()));
}

void requireSharedContext() {
    JOTTA_CHECK(sharedContext, QStringLiteral("sharedContext is used before the launch set it"));
}

} // namespace

std::shared_ptr<NSError> trySaveContext() {
    requireSharedContext();
    if (!sharedContext->hasChanges()) return nullptr;
    std::shared_ptr<NSError> error;
    if (sharedContext->save(&error)) return nullptr;
    if (!error)
        error = std::make_shared<NSError>(NSCoreDataErrorDomain, NSPersistentStoreSaveError);
    std::fprintf(stderr, "%s\n", qPrintable(unresolvedErrorMessage(*error)));
    std::fflush(stderr);
    return error;
}

void saveContext() {
    if (auto error = trySaveContext()) tellUserSaveFailed(*error);
}

void presentAlert(const NSString& title, const NSString& message) {
    auto delegate = UIApplication::sharedApplication().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    auto presenter = window ? window->topmostViewController() : nullptr;
    if (!presenter) return;
    auto alert =
        UIAlertController::alertControllerWithTitle(title, message, UIAlertControllerStyle::Alert);
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("OK"), UIAlertActionStyle::Default));
    presenter->presentViewController(alert, /*animated=*/true, {});
}

namespace {

// One waiting save at a time: a change while it waits only moves the moment it saves.
class IdleSaver {
public:
    void contextChanged(const std::shared_ptr<IdleSaver>& self) {
        lastChange_ = Clock::current().uptime();
        if (waiting_) return;
        waiting_ = true;
        wait(self, idleSaveDelay);
    }

private:
    static void wait(const std::weak_ptr<IdleSaver>& weakSelf, NSTimeInterval seconds) {
        DispatchQueue::main().asyncAfter(seconds, [weakSelf] {
            if (auto self = weakSelf.lock()) self->saveIfQuiet(self);
        });
    }
    void saveIfQuiet(const std::shared_ptr<IdleSaver>& self) {
        // A millisecond's slack: a wait that ends a rounding error early must not wait again.
        constexpr NSTimeInterval slack = 0.001;
        const NSTimeInterval quiet = Clock::current().uptime() - lastChange_;
        if (quiet < idleSaveDelay - slack) return wait(self, idleSaveDelay - quiet);
        saveContext();
        // Cleared after the save, whose own processing of the changes it writes is no new change.
        waiting_ = false;
    }

    NSTimeInterval lastChange_ = 0;
    bool waiting_ = false;
};

} // namespace

std::shared_ptr<void> saveWhenIdle(const std::shared_ptr<NSManagedObjectContext>& context) {
    auto saver = std::make_shared<IdleSaver>();
    NSNotificationCenter::defaultCenter().addObserver(
        saver,
        [weakSaver = std::weak_ptr(saver)](const NSNotification&) {
            if (auto self = weakSaver.lock()) self->contextChanged(self);
        },
        NSManagedObjectContextObjectsDidChangeNotification, context);
    return saver;
}

std::shared_ptr<Note> createNote() {
    requireSharedContext();
    auto note = NSManagedObject::initWithContext<Note>(sharedContext);
    note->setCreated(NSDate::date());
    note->setModified(NSDate::date());
    note->setBody(QStringLiteral(""));
    return note;
}

// MARK: - Recovery

namespace {

const NSString recoveryFilePrefix = QStringLiteral("Jotta-recovered-");
const NSString recoveryFileSuffix = QStringLiteral(".txt");

// Where a recovery file may go, the first that takes it: beside the store, else places that
// stay writable when the data folder's disk is full or read-only.
QStringList recoveryFolders() {
    QStringList folders{NSBundle::mainBundle().dataDirectory()};
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) folders << runtime;
    folders << QDir::tempPath();
    folders.removeDuplicates();
    return folders;
}

NSString shortDateAndTime(const std::optional<NSDate>& date) {
    if (!date) return QStringLiteral("unknown");
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    return formatter.stringFromDate(*date);
}

QByteArray recoveryText() {
    std::vector<std::shared_ptr<Note>> notes;
    for (const auto& list : {sharedContext->insertedObjects(), sharedContext->updatedObjects()})
        for (const auto& object : list)
            if (auto note = objc_cast<Note>(object)) notes.push_back(note);
    if (notes.empty()) return {};
    QString text =
        QStringLiteral("Jotta could not save these notes to its store on %1. Each note's whole "
                       "text follows the line that names it.\n")
            .arg(shortDateAndTime(NSDate::date()));
    for (const auto& note : notes)
        text += QStringLiteral("\n===== Note made %1, changed %2 =====\n%3\n")
                    .arg(shortDateAndTime(note->created()), shortDateAndTime(note->modified()),
                         note->body().value_or(NSString()));
    return text.toUtf8();
}

// A new file only the user can read, written whole or not at all.
bool writeNewPrivateFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    const bool written =
        file.write(contents) == contents.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (written && file.error() == QFile::NoError) return true;
    file.remove();
    return false;
}

} // namespace

std::optional<NSString> writeRecoveryFile() {
    requireSharedContext();
    const QByteArray contents = recoveryText();
    if (contents.isEmpty()) return std::nullopt;
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(qint64(NSDate::date().timeIntervalSince1970() * 1000))
            .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const QString& folder : recoveryFolders()) {
        QDir().mkpath(folder);
        for (int attempt = 1; attempt <= 100; ++attempt) {
            const QString name = recoveryFilePrefix + stamp +
                                 (attempt > 1 ? QStringLiteral("-%1").arg(attempt) : QString()) +
                                 recoveryFileSuffix;
            const QString path = QDir(folder).filePath(name);
            if (QFileInfo::exists(path)) continue;
            if (writeNewPrivateFile(path, contents)) return path;
            break;
        }
    }
    // No folder took it: the text goes where the user can still copy it from.
    std::fwrite(contents.constData(), 1, size_t(contents.size()), stderr);
    std::fflush(stderr);
    return std::nullopt;
}

bool saveBeforeExit() {
    if (!trySaveContext()) return true;
    // The store refuses the last save: the text goes to a recovery file rather than away.
    if (const auto path = writeRecoveryFile())
        std::fprintf(stderr, "Jotta could not save your latest changes; their text is in %s\n",
                     qPrintable(*path));
    else
        std::fprintf(stderr, "Jotta could not save your latest changes, nor write a recovery "
                             "file.\n");
    std::fflush(stderr);
    return false;
}

std::vector<NSString> recoveryFiles() {
    std::vector<NSString> files;
    for (const QString& folder : recoveryFolders()) {
        const QFileInfoList found = QDir(folder).entryInfoList(
            {recoveryFilePrefix + QLatin1Char('*') + recoveryFileSuffix}, QDir::Files, QDir::Name);
        for (const QFileInfo& file : found)
            if (file.ownerId() == ::getuid()) files.push_back(file.absoluteFilePath());
    }
    return files;
}

void fatalError(const NSString& message) {
    std::fprintf(stderr, "Fatal error: %s\n", qPrintable(message));
    std::fflush(stderr);
    // Once: the last save may itself stop the program.
    static bool stopping = false;
    if (sharedContext && !std::exchange(stopping, true)) saveBeforeExit();
    std::_Exit(EXIT_FAILURE);
}

NSString unresolvedErrorMessage(const NSError& error) {
    return QStringLiteral("Unresolved error %1, %2")
        .arg(error.description(), error.userInfoDescription());
}

// MARK: - Preferences

namespace {
const NSString passcodeTimeKey = QStringLiteral("passcodeTime");
constexpr NSInteger defaultPasscodeTime = 30;
constexpr float defaultNoteFontSize = 10.0f;
} // namespace

void registerDefaults() {
    NSUserDefaults::standardUserDefaults().registerDefaults({
        {QStringLiteral("passcode"), QStringLiteral("0")},
        {QStringLiteral("isUseBiometrics"), false},
        {passcodeTimeKey, static_cast<long long>(defaultPasscodeTime)},
        {noteFontSizeKey, defaultNoteFontSize},
    });
}

NSInteger storedPasscodeTime() {
    const NSInteger minutes = NSUserDefaults::standardUserDefaults().integerForKey(passcodeTimeKey);
    const auto& choices = passcodeTimeChoices;
    if (std::find(std::begin(choices), std::end(choices), minutes) == std::end(choices))
        return defaultPasscodeTime;
    return minutes;
}

CGFloat storedNoteFontSize() {
    const float size = NSUserDefaults::standardUserDefaults().floatForKey(noteFontSizeKey);
    // The negated test also turns away a size that is not a number.
    if (!(size <= maxNoteFontSize)) return defaultNoteFontSize;
    return size;
}

// MARK: - Colours

std::shared_ptr<UIColor> accentColor() {
    static const std::shared_ptr<UIColor> color =
        UIColor::initWithHue(202.0 / 360.0, 0.63, 1.0, 1.0);
    return color;
}

std::shared_ptr<UIColor> accentColorDark() {
    static const std::shared_ptr<UIColor> color =
        UIColor::initWithHue(202.0 / 360.0, 0.63, 0.85, 1.0);
    return color;
}

// MARK: - Appearance

void applyBarStyling(UIViewController& controller) {
    auto navigationController = controller.navigationController();
    styleNavigationBar(navigationController ? navigationController->navigationBar() : nullptr);

    auto parent = controller.parentViewController();
    auto parentNavigationController = parent ? parent->navigationController() : nullptr;
    styleNavigationBar(parentNavigationController ? parentNavigationController->navigationBar()
                                                  : nullptr);

    if (!navigationController) return;
    if (auto toolbar = navigationController->toolbar()) {
        toolbar->setTranslucent(false);
        toolbar->setBarTintColor(UIColor::systemBackgroundColor());
    }
}

void styleNavigationBar(const std::shared_ptr<UINavigationBar>& bar) {
    if (bar) bar->setTranslucent(false);
    auto appearance = std::make_shared<UINavigationBarAppearance>();
    appearance->configureWithOpaqueBackground();
    appearance->setBackgroundColor(UIColor::systemBackgroundColor());
    if (!bar) return;

    bar->setStandardAppearance(appearance);
    bar->setScrollEdgeAppearance(appearance);
    bar->setCompactAppearance(appearance);
    bar->setTranslucent(false);
    bar->setBarTintColor(UIColor::systemBackgroundColor());
    addBottomBorder(*bar, accentColor());
}

void addBottomBorder(UIView& view, const std::shared_ptr<UIColor>& color) {
    constexpr NSInteger hairlineTag = 123;
    constexpr CGFloat hairlineHeight = 0.5;
    const CGRect frame = view.frame();
    auto line = UIView::initWithFrame(
        CGRectMake(0, frame.height() - hairlineHeight, frame.width(), hairlineHeight));
    line->setBackgroundColor(color);
    line->setOpaque(true);
    line->setTag(hairlineTag);
    if (auto previous = view.viewWithTag(hairlineTag)) previous->removeFromSuperview();
    view.addSubview(line);
}

std::optional<NSString> nonEmptyText(const UISearchBar& searchBar) {
    std::optional<NSString> text = searchBar.text();
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

// MARK: - Keyboard

ZLKeyboard::ZLKeyboard() : observation_(std::make_shared<int>(0)) {
    auto& center = NSNotificationCenter::defaultCenter();
    center.addObserver(
        observation_, [this](const NSNotification& n) { keyboardDidShow(n); },
        UIKeyboardDidShowNotification);
    center.addObserver(
        observation_, [this](const NSNotification& n) { keyboardDidHide(n); },
        UIKeyboardDidHideNotification);
    center.addObserver(
        observation_, [this](const NSNotification& n) { keyboardWillChangeFrame(n); },
        UIKeyboardWillChangeFrameNotification);
}

void ZLKeyboard::keyboardDidShow(const NSNotification&) {}

void ZLKeyboard::keyboardDidHide(const NSNotification&) {
    if (listener) listener(ZLKeyboardNotification{CGRectZero, false});
}

void ZLKeyboard::keyboardWillChangeFrame(const NSNotification& notification) {
    if (!notification.userInfo) return;
    const auto entry = notification.userInfo->find(UIKeyboardFrameEndUserInfoKey);
    if (entry == notification.userInfo->end()) return;
    const auto value = objc_cast<NSValue>(entry->second);
    if (!value) return;
    const CGRect endFrame = value->CGRectValue();
    const CGFloat screenHeight = UIScreen::mainScreen().bounds().height();
    const ZLKeyboardNotification report = screenHeight <= endFrame.origin.y
                                              ? ZLKeyboardNotification{CGRectZero, false}
                                              : ZLKeyboardNotification{endFrame, true};
    if (listener) listener(report);
}

ZLKeyboard& sharedKeyboard() {
    // Made once and never released: it observes for the life of the process.
    static ZLKeyboard* const keyboard = new ZLKeyboard();
    return *keyboard;
}
