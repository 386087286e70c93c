#pragma once
// What the screens share: the store's context, the preferences' defaults, the accent colours, the
// bar styling, the keyboard tracker and the passcode store.
#include "Note.h"

#include <CoreData/CoreData.h>
#include <UIKit/UIKit.h>

#include <optional>

// MARK: - Notes

// The one context of the run, set at launch.
extern std::shared_ptr<NSManagedObjectContext> sharedContext;
// The container of that context, set with it: the saves check its file.
extern std::shared_ptr<NSPersistentContainer> sharedContainer;
// Stops the program as a programming error when sharedContext is used before the launch set it.
void requireSharedContext();

// Saves sharedContext when it has changes, after keepStoreFile(). A failed save keeps every
// pending change for the next save point, reports "Unresolved error …" on stderr and shows the
// save-failure notice (storeNotice()) naming the notes left unsaved; a save that leaves nothing
// pending takes that notice away. A save of a very long text is written in the background
// (NSManagedObjectContext::saveInBackground) and told when written.
void saveContext();
// The same save, written before it returns (the quit's); the failure, or none.
std::shared_ptr<NSError> trySaveContext();
// Sees to it that the store's path still names the file the store writes: a file removed under
// the running program is written again, whole, from the open store; when another file took its
// place, that file is left alone and the store goes on in a new file beside it. The user is
// told either way. The error when the store could not be written anywhere: saves then fail.
// True in *moved when the store was written to a file just now.
std::shared_ptr<NSError> keepStoreFile(bool* moved = nullptr);

// What the user is told about the store without taking the focus from the text: a failing save
// (until a save succeeds or the user closes it) and news told once (notes recovered at start,
// the store's file written again), shown above the editor's text. Empty when there is none.
NSString storeNotice();
// Posted, without an object, each time storeNotice() changes.
inline const NSString storeNoticeDidChangeNotification =
    QStringLiteral("JottaStoreNoticeDidChange");
// The user closed the notice: a failure episode that goes on is not told again.
void dismissStoreNotice();
// Shows news about the store, besides a save failure that is shown.
void tellAboutStore(const NSString& news);
// Quiet time after the last change to the context before it saves by itself.
inline constexpr NSTimeInterval idleSaveDelay = 2.0;
// While the token lives, saveContext() runs idleSaveDelay seconds after the last change to the
// context, so that typing reaches the disk without the user reaching a save point.
std::shared_ptr<void> saveWhenIdle(const std::shared_ptr<NSManagedObjectContext>& context);
// A new note in sharedContext, created and modified now, with an empty body; not saved.
std::shared_ptr<Note> createNote();

// Writes the text of every note with unsaved changes (never anything else) into a new recovery
// file that only the user can read: in the data folder, else in the runtime or the temporary
// folder. Every note goes in when the store's file is gone or replaced (keepStoreFile() failed).
// Returns its path; none when no note has changes, or when no folder took the file, in which
// case the text goes to stderr.
std::optional<NSString> writeRecoveryFile();
// The last save before the process ends: saves sharedContext; when the store refuses, writes the
// recovery file and names it on stderr. False when the store did not take the notes.
bool saveBeforeExit();
// The recovery files that earlier runs left in those folders.
std::vector<NSString> recoveryFiles();
// The texts of a recovery file's notes, each whole. A file that is not in the recovery format
// (edited by hand, say) is one note of its whole text; none when it is empty.
std::vector<NSString> notesInRecoveryText(const NSString& text);
// Brings the notes of every recovery file back into the store as new notes at the top of the
// list, and removes each file once the save that stored its notes has succeeded; a file whose
// notes could not be stored stays, untouched, for the next start. Tells the user what came back.
// The number of notes stored.
size_t restoreRecoveryFiles();

// Stops the program: "Fatal error: <message>" on stderr and a non-zero exit status, after the
// last save of what the user wrote (saveBeforeExit()) once the launch has set sharedContext.
[[noreturn]] void fatalError(const NSString& message);
// "Unresolved error <description>, <user information>".
NSString unresolvedErrorMessage(const NSError& error);

// MARK: - Preferences

// Registers "passcode" "0", "isUseBiometrics" false, "passcodeTime" 30, "noteFontSize" 10.0.
void registerDefaults();

// "passcodeTime" in minutes, as stored: 0 and below too. Only a value that is no number, or
// none within NSInteger's range, reads as the default.
NSInteger storedPasscodeTime();
// "noteFontSize" in points, as stored: below the smallest size and above the largest too. Only a
// value that is no number, an infinity (beyond float's range) or a size too large to draw
// (49,152 points and more) reads as the default.
CGFloat storedNoteFontSize();

// MARK: - Colours

std::shared_ptr<UIColor> accentColor();     // hue 202°, saturation 0.63, brightness 1.0
std::shared_ptr<UIColor> accentColorDark(); // the same at brightness 0.85

// MARK: - Appearance

// Opaque navigation bars in the system background colour with an accent hairline, and an opaque
// toolbar, for the controller's own navigation controller and its parent's.
void applyBarStyling(UIViewController& controller);
void styleNavigationBar(const std::shared_ptr<UINavigationBar>& bar);
// Replaces the view's hairline (tag 123) with a new 0.5-point line along its bottom edge.
void addBottomBorder(UIView& view, const std::shared_ptr<UIColor>& color);
// The search bar's text, untrimmed, or none when it is absent or empty.
std::optional<NSString> nonEmptyText(const UISearchBar& searchBar);

// MARK: - Editor text size

// The preference that holds the editor's text size.
inline const NSString noteFontSizeKey = QStringLiteral("noteFontSize");
inline constexpr CGFloat minNoteFontSize = 16.0;
inline constexpr CGFloat maxNoteFontSize = 150.0;

// MARK: - Keyboard

struct ZLKeyboardNotification {
    CGRect frame; // the keyboard's end frame in screen points; all zero when hidden
    bool isShown = false;
};

// Follows the system's keyboard notifications for the life of the process and reports each
// change to one listener.
class ZLKeyboard : public NSObject {
public:
    std::function<void(const ZLKeyboardNotification&)> listener;

    ZLKeyboard();
    void keyboardDidShow(const NSNotification& notification);
    void keyboardDidHide(const NSNotification& notification);
    void keyboardWillChangeFrame(const NSNotification& notification);

private:
    // The notification centre holds observers weakly: the registrations last as long as this.
    std::shared_ptr<void> observation_;
};

// The one tracker, made on first use.
ZLKeyboard& sharedKeyboard();

// MARK: - Passcode

// The wrong codes entered on the lock in a row, and the moment before which it takes no code.
struct GuessRecord {
    NSInteger failures = 0;
    std::optional<NSDate> nextAllowed;
};

// One read of the passcode store. Only a store that answered tells whether a passcode is set:
// no item, "0" or a text of another length than four characters is none. A store that could not
// be read (no answer in time, a locked keyring, a refusal, a damaged file) is never "no passcode".
struct PasscodeReading {
    bool answered = false;
    NSString held;       // the held text unchanged; "" without an item or an answer
    GuessRecord guesses; // as kept beside the passcode; none when the store did not answer
    // The held text when it has exactly four characters.
    std::optional<NSString> passcode() const;
};
// Reads the store, waiting a bounded time for it: not for the main thread of the running
// application.
PasscodeReading readPasscodeStore();
// Reads the store without holding up the main thread. True when the store answered at once and
// done has run; otherwise done runs later on the main queue (unanswered after the keychain's
// interaction timeout).
bool readPasscodeStoreWithoutWaiting(std::function<void(const PasscodeReading&)> done);
// The last answer of the store in this process found no passcode, and none was stored since.
bool passcodeKnownAbsent();
// The held passcode when it has exactly four characters; none otherwise ("0" means none), and
// none when the store cannot be read. These two wait for the store, as readPasscodeStore().
std::optional<NSString> storedPasscode();
// The held text unchanged; "" when nothing is held or it cannot be read.
NSString rawStoredPasscode();
// Holds four digits, or "0" for none. False when the store refused; the item stays as it was.
// Waits for the store: not for the main thread of the running application.
bool storePasscode(const NSString& passcode);
// The same without holding up the main thread: done(stored) runs on the main queue, or at once
// when the store answers at once. stored is false also when the store did not answer in time.
void storePasscodeWithoutWaiting(const NSString& passcode, std::function<void(bool)> done);
// Keeps the record beside the passcode, without waiting; a record of no failures removes it.
void storeGuessRecord(const GuessRecord& record);
// The storyboard "Security", loaded once.
std::shared_ptr<UIStoryboard> securityStoryboard();
// User-perceived characters (grapheme clusters), as a passcode's length is counted.
NSInteger characterCount(const NSString& text);
// The text without its last user-perceived character.
NSString withoutLastCharacter(const NSString& text);
