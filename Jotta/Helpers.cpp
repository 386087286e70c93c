#include "Helpers.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/Clock.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSNotificationCenter.h>
#include <Foundation/NSUserDefaults.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

// MARK: - Notes

std::shared_ptr<NSManagedObjectContext> sharedContext;
std::shared_ptr<NSPersistentContainer> sharedContainer;

void requireSharedContext() {
    JOTTA_CHECK(sharedContext, QStringLiteral("sharedContext is used before the launch set it"));
}

// MARK: - What the user is told about the store

namespace {

// A failing save is shown for as long as it fails, unless the user closed it; news stays until
// closed. Neither ever takes the focus: the user goes on typing while the disk is full.
struct StoreNoticeState {
    NSString failure;
    bool failureClosed = false;
    QStringList news;
};
StoreNoticeState& noticeState() {
    static StoreNoticeState state;
    return state;
}

void postStoreNoticeChange() {
    NSNotificationCenter::defaultCenter().postNotificationName(storeNoticeDidChangeNotification);
}

// A title as the notice names a note: its first line, shortened, in quotes.
NSString quotedTitle(const Note& note) {
    constexpr int longest = 40;
    NSString title = note.noteTitle().trimmed();
    if (title.isEmpty()) return QStringLiteral("an untitled note");
    if (title.size() > longest) title = title.left(longest - 1).trimmed() + QChar(0x2026);
    return QStringLiteral("\u201C%1\u201D").arg(title);
}

// The notes whose changes the store does not have, by title, the most recent first.
NSString unsavedNoteTitles() {
    constexpr size_t named = 5;
    std::vector<std::shared_ptr<Note>> notes;
    for (const auto& list : {sharedContext->insertedObjects(), sharedContext->updatedObjects(),
                             sharedContext->deletedObjects()})
        for (const auto& object : list)
            if (auto note = objc_cast<Note>(object)) notes.push_back(note);
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
        return a->modified().value_or(NSDate(0)) > b->modified().value_or(NSDate(0));
    });
    QStringList titles;
    for (const auto& note : notes) {
        if (titles.size() == qsizetype(named)) break;
        const NSString title = quotedTitle(*note);
        if (!titles.contains(title)) titles << title;
    }
    if (notes.size() > named)
        titles << QStringLiteral("%1 more").arg(notes.size() - size_t(titles.size()));
    return titles.join(QStringLiteral(", "));
}

void tellSaveFailed(const NSError& error) {
    auto& state = noticeState();
    if (state.failureClosed) return;
    const auto info = error.userInfo();
    const auto cause = info.find(NSSQLiteErrorMessageKey);
    const NSString reason = cause != info.end() && !cause->second.isEmpty()
                                ? cause->second
                                : error.localizedDescription();
    const NSString titles = unsavedNoteTitles();
    state.failure =
        (titles.isEmpty() ? QStringLiteral("Your changes are not saved (%1).").arg(reason)
                          : QStringLiteral("Not saved (%1): %2.").arg(reason, titles)) +
        QStringLiteral(" Jotta keeps the changes and saves them as soon as it can.");
    postStoreNoticeChange();
}

void saveFailureEnded() {
    auto& state = noticeState();
    state.failureClosed = false;
    if (state.failure.isEmpty()) return;
    state.failure.clear();
    postStoreNoticeChange();
}

// A free name beside the store's own for a store that must not go over another file.
QString pathBeside(const QString& path) {
    const QFileInfo file(path);
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(qint64(NSDate::date().timeIntervalSince1970() * 1000))
            .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1;; ++attempt) {
        const QString candidate =
            file.dir().filePath(file.completeBaseName() + QLatin1Char('-') + stamp +
                                (attempt > 1 ? QStringLiteral("-%1").arg(attempt) : QString()) +
                                QLatin1Char('.') + file.suffix());
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

void tellOnStderr(const NSString& text) {
    std::fprintf(stderr, "Jotta: %s\n", qPrintable(text));
    std::fflush(stderr);
}

} // namespace

NSString storeNotice() {
    const auto& state = noticeState();
    QStringList parts;
    if (!state.failure.isEmpty() && !state.failureClosed) parts << state.failure;
    parts << state.news;
    return parts.join(QLatin1Char('\n'));
}

void dismissStoreNotice() {
    auto& state = noticeState();
    if (!state.failure.isEmpty()) state.failureClosed = true;
    state.failure.clear();
    state.news.clear();
    postStoreNoticeChange();
}

void tellAboutStore(const NSString& news) {
    noticeState().news << news;
    postStoreNoticeChange();
}

std::shared_ptr<NSError> keepStoreFile(bool* moved) {
    if (moved) *moved = false;
    if (!sharedContainer) return nullptr;
    using State = NSPersistentContainer::StoreFileState;
    const State state = sharedContainer->persistentStoreFileState();
    if (state == State::InPlace) return nullptr;
    const QString path = sharedContainer->persistentStoreURL().toLocalFile();
    const QString target = state == State::Missing ? path : pathBeside(path);
    if (auto error = sharedContainer->migratePersistentStoreToURL(QUrl::fromLocalFile(target))) {
        tellOnStderr(state == State::Missing
                         ? QStringLiteral("the notes file %1 was removed and cannot be written "
                                          "again: %2")
                               .arg(path, error->localizedDescription())
                         : QStringLiteral("another file took the place of %1, and the notes "
                                          "cannot be written beside it: %2")
                               .arg(path, error->localizedDescription()));
        return error;
    }
    if (moved) *moved = true;
    const NSString news =
        state == State::Missing
            ? QStringLiteral("The notes file %1 was removed while Jotta was running. Jotta wrote "
                             "it again with all your notes.")
                  .arg(path)
            : QStringLiteral("Another file took the place of %1 while Jotta was running. Jotta "
                             "left that file alone and keeps your notes in %2 from now on. To "
                             "have them at the next start, quit Jotta and move %2 to %1.")
                  .arg(path, target);
    tellOnStderr(news);
    tellAboutStore(news);
    return nullptr;
}

namespace {

void tellSaveEnded(const std::shared_ptr<NSError>& error) {
    if (!error) return saveFailureEnded();
    std::fprintf(stderr, "%s\n", qPrintable(unresolvedErrorMessage(*error)));
    std::fflush(stderr);
    tellSaveFailed(*error);
}

} // namespace

std::shared_ptr<NSError> trySaveContext() {
    requireSharedContext();
    std::shared_ptr<NSError> error = keepStoreFile();
    if (!error && !sharedContext->hasChanges()) {
        saveFailureEnded();
        return nullptr;
    }
    if (!error && sharedContext->save(&error)) {
        saveFailureEnded();
        return nullptr;
    }
    if (!error)
        error = std::make_shared<NSError>(NSCoreDataErrorDomain, NSPersistentStoreSaveError);
    tellSaveEnded(error);
    return error;
}

void saveContext() {
    requireSharedContext();
    if (auto error = keepStoreFile()) return tellSaveEnded(error);
    if (!sharedContext->hasChanges()) return saveFailureEnded();
    // A very long note is written while the user goes on typing; what the save did is told when
    // it has.
    sharedContext->saveInBackground(tellSaveEnded);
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

// From this size on the editor's text cannot be drawn: the font engine takes pixel sizes below
// 65,536 only, and 49,152 points are 65,536 pixels at 96 dots per inch. Measured in the program
// under Xvfb and on the offscreen platform: 49,151 points still draw, from 49,152 on each letter
// shows as one small empty box.
constexpr float undrawableNoteFontSize = 49152.0f;

// The stored (or registered) value as a number, when a typed read can make one of it: a Boolean,
// a finite number, or a text that reads as one. A date, any other text, not-a-number and the
// infinities cannot be used as a number at all.
std::optional<double> usableNumber(const NSString& key) {
    const auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    if (!value) return std::nullopt;
    double number = 0;
    if (const auto* flag = std::get_if<bool>(&*value))
        number = *flag ? 1 : 0;
    else if (const auto* integer = std::get_if<long long>(&*value))
        number = double(*integer);
    else if (const auto* single = std::get_if<float>(&*value))
        number = *single;
    else if (const auto* real = std::get_if<double>(&*value))
        number = *real;
    else if (const auto* text = std::get_if<QString>(&*value)) {
        bool ok = false;
        number = text->toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}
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
    const auto minutes = usableNumber(passcodeTimeKey);
    constexpr double beyondInteger = 9223372036854775808.0; // 2^63
    if (!minutes || !(*minutes >= -beyondInteger && *minutes < beyondInteger))
        return defaultPasscodeTime;
    return NSUserDefaults::standardUserDefaults().integerForKey(passcodeTimeKey);
}

CGFloat storedNoteFontSize() {
    if (!usableNumber(noteFontSizeKey)) return defaultNoteFontSize;
    // Beyond float's range the read gives an infinity.
    const float size = NSUserDefaults::standardUserDefaults().floatForKey(noteFontSizeKey);
    if (!std::isfinite(size) || size >= undrawableNoteFontSize) return defaultNoteFontSize;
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
