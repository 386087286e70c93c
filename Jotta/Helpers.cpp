#include "Helpers.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/Clock.h>
#include <Foundation/NSNotificationCenter.h>
#include <Foundation/NSUserDefaults.h>

#include <cstdio>
#include <cstdlib>

// MARK: - Notes

namespace {
const NSString bodyKey = QStringLiteral("body");
const NSString createdKey = QStringLiteral("created");
const NSString modifiedKey = QStringLiteral("modified");
} // namespace

std::optional<NSString> Note::body() const {
    return stringValueForKey(bodyKey);
}
void Note::setBody(const std::optional<NSString>& body) {
    setStringValueForKey(body, bodyKey);
}
std::optional<NSDate> Note::created() const {
    return dateValueForKey(createdKey);
}
void Note::setCreated(const std::optional<NSDate>& date) {
    setDateValueForKey(date, createdKey);
}
std::optional<NSDate> Note::modified() const {
    return dateValueForKey(modifiedKey);
}
void Note::setModified(const std::optional<NSDate>& date) {
    setDateValueForKey(date, modifiedKey);
}

NSString Note::noteTitle() const {
    const std::optional<NSString> text = body();
    if (!text) return QStringLiteral("");
    return text->section(QLatin1Char('\n'), 0, 0);
}

std::shared_ptr<NSFetchRequest> Note::fetchRequest() {
    return NSFetchRequest::initWithEntityName(QStringLiteral("Note"));
}

std::shared_ptr<NSManagedObjectContext> sharedContext;

namespace {

// Saving failed: nothing is lost yet, because the context keeps every change for the next save
// point, but the user must know that the notes are not on disk.
void tellUserSaveFailed(const NSError& error) {
    auto delegate = UIApplication::sharedApplication().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    auto presenter = window ? window->topmostViewController() : nullptr;
    if (!presenter) return;
    auto alert = UIAlertController::alertControllerWithTitle(
        QStringLiteral("Notes Not Saved"),
        QStringLiteral("Your latest changes could not be written to disk (%1). Jotta keeps them "
                       "and tries again "
                       "the next time it saves.")
            .arg(error.localizedDescription()),
        UIAlertControllerStyle::Alert);
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("OK"), UIAlertActionStyle::Default));
    presenter->presentViewController(alert, /*animated=*/true, {});
}

void requireSharedContext() {
    JOTTA_CHECK(sharedContext, QStringLiteral("sharedContext is used before the launch set it"));
}

} // namespace

void saveContext() {
    requireSharedContext();
    if (!sharedContext->hasChanges()) return;
    std::shared_ptr<NSError> error;
    if (sharedContext->save(&error)) return;
    const NSError fallback(NSCoreDataErrorDomain, NSPersistentStoreSaveError);
    const NSError& failure = error ? *error : fallback;
    std::fprintf(stderr, "%s\n", qPrintable(unresolvedErrorMessage(failure)));
    std::fflush(stderr);
    tellUserSaveFailed(failure);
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
    std::_Exit(EXIT_FAILURE);
}

NSString unresolvedErrorMessage(const NSError& error) {
    return QStringLiteral("Unresolved error %1, %2")
        .arg(error.description(), error.userInfoDescription());
}

// MARK: - Preferences

void registerDefaults() {
    NSUserDefaults::standardUserDefaults().registerDefaults({
        {QStringLiteral("passcode"), QStringLiteral("0")},
        {QStringLiteral("isUseBiometrics"), false},
        {QStringLiteral("passcodeTime"), 30LL},
        {QStringLiteral("noteFontSize"), 10.0f},
    });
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
