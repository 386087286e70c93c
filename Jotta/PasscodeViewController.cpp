#include "PasscodeViewController.h"

#include <Dispatch/Dispatch.h>

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <cmath>

namespace {

const NSString incorrectPasscodeStatus = QStringLiteral("Incorrect Passcode");
const NSString checkingStatus = QStringLiteral("Checking...");
const NSString codeBullet = QStringLiteral("\u2022");
const NSString biometricReason = QStringLiteral("Unlock and access your notes.");
constexpr NSInteger codeLength = 4;
constexpr NSTimeInterval checkDelay = 0.5;

// Outlets the screen uses are always connected by its scene; an unconnected one is a fault of
// the storyboard.
template <class T> std::shared_ptr<T> connected(const std::weak_ptr<T>& outlet, const char* name) {
    auto view = outlet.lock();
    JOTTA_CHECK(view, QStringLiteral("The scene \"Passcode\" leaves the outlet %1 unconnected")
                          .arg(QLatin1String(name)));
    return view;
}

std::function<std::shared_ptr<LAContext>()>& authenticationContextMaker() {
    static std::function<std::shared_ptr<LAContext>()> maker;
    return maker;
}

// Passes the key presses that reach the lock screen's view to the screen.
class PasscodeKeyFilter : public QObject {
public:
    PasscodeKeyFilter(std::weak_ptr<PasscodeViewController> screen, QObject* parent)
        : QObject(parent), screen_(std::move(screen)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto screen = screen_.lock();
        if (!screen) return false;
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        return screen->handleKeyPress(keyEvent->key(), keyEvent->modifiers());
    }

private:
    std::weak_ptr<PasscodeViewController> screen_;
};

} // namespace

// MARK: - Entry

void PasscodeViewController::reset(const NSString& status, bool incorrect) {
    enteredCode.clear();
    connected(statusLabel, "statusLabel")->setText(incorrect ? incorrectPasscodeStatus : status);
    updateCodeLabels();
    isChecking = false;
    connected(forgotCodeButton, "forgotCodeButton")->setHidden(!allowsForgot);
}

void PasscodeViewController::updateCodeLabels() {
    const std::shared_ptr<UILabel> boxes[] = {
        connected(codeLabel1, "codeLabel1"), connected(codeLabel2, "codeLabel2"),
        connected(codeLabel3, "codeLabel3"), connected(codeLabel4, "codeLabel4")};
    for (const auto& box : boxes)
        box->setText(NSString());
    const NSInteger count = characterCount(enteredCode);
    for (NSInteger k = 0; k < codeLength && k < count; ++k)
        boxes[k]->setText(codeBullet);
    // A screen reader hears how many digits are in, never which.
    for (NSInteger k = 0; k < codeLength; ++k)
        boxes[k]->setAccessibilityLabel(
            QStringLiteral("Digit %1 of %2, %3")
                .arg(k + 1)
                .arg(codeLength)
                .arg(k < count ? QStringLiteral("entered") : QStringLiteral("empty")));
}

void PasscodeViewController::appendDigit(const NSString& digit) {
    if (isChecking || waitingForStore_ || heldUntil_) return;
    if (characterCount(enteredCode) >= codeLength) return;
    enteredCode += digit;
    updateCodeLabels();
    checkIfComplete();
}

void PasscodeViewController::checkIfComplete() {
    if (characterCount(enteredCode) < codeLength) return;
    isChecking = true;
    connected(statusLabel, "statusLabel")->setText(checkingStatus);
    // The check owns the screen until it has run, so that the presenter hears of every complete
    // entry, even from a screen that has gone meanwhile.
    DispatchQueue::main().asyncAfter(checkDelay,
                                     [screen = retainSelf(this)] { screen->verifyEnteredCode(); });
}

void PasscodeViewController::verifyEnteredCode() {
    if (onDidFinishEnterCode) {
        // The completion may replace itself; run a copy.
        const auto completion = onDidFinishEnterCode;
        completion();
        return;
    }
    if (correctCode && *correctCode == enteredCode) {
        dismissViewControllerAnimated(true, {});
        return;
    }
    reset(enterPasscodeStatus, true);
}

// MARK: - Keys

void PasscodeViewController::tapped1(id) {
    appendDigit(QStringLiteral("1"));
}
void PasscodeViewController::tapped2(id) {
    appendDigit(QStringLiteral("2"));
}
void PasscodeViewController::tapped3(id) {
    appendDigit(QStringLiteral("3"));
}
void PasscodeViewController::tapped4(id) {
    appendDigit(QStringLiteral("4"));
}
void PasscodeViewController::tapped5(id) {
    appendDigit(QStringLiteral("5"));
}
void PasscodeViewController::tapped6(id) {
    appendDigit(QStringLiteral("6"));
}
void PasscodeViewController::tapped7(id) {
    appendDigit(QStringLiteral("7"));
}
void PasscodeViewController::tapped8(id) {
    appendDigit(QStringLiteral("8"));
}
void PasscodeViewController::tapped9(id) {
    appendDigit(QStringLiteral("9"));
}
void PasscodeViewController::tapped0(id) {
    appendDigit(QStringLiteral("0"));
}

void PasscodeViewController::tappedBack(id) {
    if (isChecking || waitingForStore_ || heldUntil_) return;
    if (enteredCode.isEmpty()) return;
    enteredCode = withoutLastCharacter(enteredCode);
    updateCodeLabels();
}

// The button is offered on the lock; there is no way to recover a forgotten passcode.
void PasscodeViewController::forgotTapped(id) {}

bool PasscodeViewController::handleKeyPress(int key, Qt::KeyboardModifiers modifiers) {
    // Shift is part of typing a digit on some layouts; other modifiers mean a shortcut.
    if (modifiers & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return false;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        appendDigit(NSString::number(key - Qt::Key_0));
        return true;
    }
    if (key == Qt::Key_Backspace) {
        tappedBack(nullptr);
        return true;
    }
    return false;
}

// MARK: - Life cycle

void PasscodeViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::systemBackgroundColor());
    connected(statusLabel, "statusLabel")->setTextColor(UIColor::labelColor());

    const std::pair<const std::weak_ptr<UIButton>*, const char*> digitKeys[] = {
        {&codeEntry0, "codeEntry0"}, {&codeEntry1, "codeEntry1"}, {&codeEntry2, "codeEntry2"},
        {&codeEntry3, "codeEntry3"}, {&codeEntry4, "codeEntry4"}, {&codeEntry5, "codeEntry5"},
        {&codeEntry6, "codeEntry6"}, {&codeEntry7, "codeEntry7"}, {&codeEntry8, "codeEntry8"},
        {&codeEntry9, "codeEntry9"}};
    for (const auto& [key, name] : digitKeys)
        styleDigitButton(*connected(*key, name));
    const std::pair<const std::weak_ptr<UILabel>*, const char*> boxes[] = {
        {&codeLabel1, "codeLabel1"},
        {&codeLabel2, "codeLabel2"},
        {&codeLabel3, "codeLabel3"},
        {&codeLabel4, "codeLabel4"}};
    for (const auto& [box, name] : boxes)
        styleCodeLabel(*connected(*box, name));

    QWidget* widget = view()->widget();
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new PasscodeKeyFilter(retainSelf(this), widget));

    reset(initialStatus, false);
    showKeys();
    ++holdTicks_;
    showHold();
}

void PasscodeViewController::setWaitingForStore(bool waiting) {
    if (waitingForStore_ == waiting) return;
    waitingForStore_ = waiting;
    if (!isViewLoaded()) return;
    showKeys();
    if (waiting) return;
    reset(initialStatus, false);
    startBiometricUnlock();
}

void PasscodeViewController::showKeys() {
    for (const auto& part : view()->subviews())
        part->setHidden(waitingForStore_);
}

void PasscodeViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    appeared_ = false;
}

void PasscodeViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    appeared_ = true;
    // Typed digits belong to the screen that has just come up, not to what lies beneath it.
    view()->widget()->setFocus(Qt::OtherFocusReason);
    startBiometricUnlock();
}

void PasscodeViewController::startBiometricUnlock() {
    if (!useBiometrics || !appeared_ || waitingForStore_) return;

    std::shared_ptr<LAContext> context = makeAuthenticationContext();
    std::shared_ptr<NSError> error;
    if (!context->canEvaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, &error))
        return;
    // A strong reference here would make the platform's thread, where the reply ends, the
    // place where the screen and its views could be destroyed.
    context->evaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, biometricReason,
                            [screen = std::weak_ptr(retainSelf(this))](
                                bool success, std::shared_ptr<NSError> replyError) {
                                biometricReply(screen, success, std::move(replyError));
                            });
}

// MARK: - Fingerprint unlock

// Runs on the platform's queue: the screen is neither touched nor held there.
void PasscodeViewController::biometricReply(std::weak_ptr<PasscodeViewController> screen,
                                            bool success, std::shared_ptr<NSError> error) {
    error.reset();
    DispatchQueue::main().async([screen = std::move(screen), success] {
        if (auto shown = screen.lock()) shown->finishBiometricUnlock(success);
    });
}

// The stored passcode is read without holding up the window. A store that cannot be read enters
// nothing: the screen says so and the keys stay the way in.
void PasscodeViewController::finishBiometricUnlock(bool success) {
    if (!success) return;
    readPasscodeStoreWithoutWaiting(
        [weakSelf = std::weak_ptr(retainSelf(this))](const PasscodeReading& reading) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (!reading.answered) {
                self->reset(storeUnavailableStatus, false);
                return;
            }
            self->enteredCode = reading.held;
            if (!self->onDidFinishEnterCode) return;
            const auto completion = self->onDidFinishEnterCode;
            completion();
        });
}

// MARK: - Holding the entry

void PasscodeViewController::holdEntryUntil(NSDate moment) {
    heldUntil_ = moment;
    ++holdTicks_;
    enteredCode.clear();
    if (isViewLoaded()) updateCodeLabels();
    showHold();
}

// Shows the time left, once a second, until the moment has come. One chain of ticks runs per
// hold; an older one stops when it finds a newer hold.
void PasscodeViewController::showHold() {
    if (!heldUntil_ || !isViewLoaded()) return;
    const NSTimeInterval left = heldUntil_->timeIntervalSinceDate(NSDate::date());
    if (left <= 0) {
        heldUntil_.reset();
        reset(enterPasscodeStatus, false);
        return;
    }
    const auto seconds = qint64(std::ceil(left));
    connected(statusLabel, "statusLabel")
        ->setText(QStringLiteral("Too many tries. Wait %1:%2")
                      .arg(seconds / 60)
                      .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    // When the whole seconds shown change next.
    const NSTimeInterval fraction = left - std::floor(left);
    DispatchQueue::main().asyncAfter(
        fraction > 0 ? fraction : 1.0,
        [weakSelf = std::weak_ptr(retainSelf(this)), ticks = holdTicks_] {
            auto self = weakSelf.lock();
            if (self && self->holdTicks_ == ticks) self->showHold();
        });
}

// MARK: - Look

std::shared_ptr<PasscodeViewController> makeLockScreen() {
    auto lockScreen = objc_cast<PasscodeViewController>(
        securityStoryboard()->instantiateViewControllerWithIdentifier(QStringLiteral("Passcode")));
    JOTTA_CHECK(lockScreen,
                QStringLiteral("The scene \"Passcode\" is not a PasscodeViewController"));
    lockScreen->setTitle(QStringLiteral("Enter Passcode"));
    lockScreen->allowsForgot = true;
    return lockScreen;
}

void styleDigitButton(UIButton& button) {
    button.layer().cornerRadius = button.frame().height() / 2.0;
    button.layer().borderColor = UIColor::colorWithWhite(0.4, 1.0);
    button.layer().borderWidth = 1.0;
    button.setBackgroundColor(UIColor::clearColor());
    button.setTitleColorForState(UIColor::labelColor(), UIControlState::Normal);
    button.applyLayer();
}

void styleCodeLabel(UILabel& label) {
    label.layer().cornerRadius = 8.0;
    label.setBackgroundColor(UIColor::blackColor());
    label.setClipsToBounds(true);
    label.layer().borderColor = UIColor::colorWithWhite(0.2, 1.0);
    label.layer().borderWidth = 2.0;
    label.applyLayer();
}

// MARK: - Authentication contexts

std::shared_ptr<LAContext> makeAuthenticationContext() {
    if (const auto& maker = authenticationContextMaker()) return maker();
    return std::make_shared<LAContext>();
}

void setAuthenticationContextMaker(std::function<std::shared_ptr<LAContext>()> maker) {
    authenticationContextMaker() = std::move(maker);
}
