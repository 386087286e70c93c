#pragma once
// The note editor inside the launched application: opened by the list's segue "showDetail",
// as the add button and a tapped row open it, into the split view's second column.
#include "DetailViewController.h"
#include "MasterViewController.h"

#include <AppFixture.h>

#include <ostream>

class EditorTest : public AppFixture {
protected:
    // A note modified `age` seconds before now. Not saved.
    std::shared_ptr<Note> addAgedNote(const std::optional<NSString>& body, NSTimeInterval age) {
        return addNote(body, NSDate::date().dateByAddingTimeInterval(-age));
    }

    // The editor that the segue "showDetail" opens for `note` (none: the sender is no note and
    // no row is selected, so the editor opens empty), loaded and on screen.
    std::shared_ptr<DetailViewController> openEditor(const std::shared_ptr<Note>& note);

    static std::shared_ptr<UITextView> textView(DetailViewController& editor) {
        return editor.bodyTextView.lock();
    }
    // The pinch recogniser that the editor put on its text view.
    static std::shared_ptr<UIPinchGestureRecognizer> pinch(DetailViewController& editor);
    // The notes of the list's rows, top first.
    std::vector<std::shared_ptr<Note>> rows() const;

    // Types into the text view as the user does: key presses at the end of its text.
    static void type(DetailViewController& editor, const QString& text);
};

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const Note& note, std::ostream* os) {
    *os << "Note("
        << (note.body() ? '"' + note.body()->left(40).toStdString() + '"' : std::string("no body"))
        << ")";
}
