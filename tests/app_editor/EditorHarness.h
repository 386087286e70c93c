#pragma once
// A note editor on screen over a real store: the list's context, the list itself when a test
// needs neighbours, and editors opened from the main storyboard's editor scene, as the list's
// segue opens them.
#include "DetailViewController.h"
#include "MasterViewController.h"

#include <TestSupport.h>

#include <gtest/gtest.h>

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A note in sharedContext, modified `age` seconds before now. Not saved.
    std::shared_ptr<Note> addNote(const std::optional<NSString>& body, NSTimeInterval age = 0);
    // Saves sharedContext, so that a test starts from a context without changes.
    void save();

    // The note list, loaded, which makes it currentMaster.
    std::shared_ptr<MasterViewController> loadList();
    // An editor handed `note` before it loads, on screen in its navigation controller.
    std::shared_ptr<DetailViewController> openEditor(const std::shared_ptr<Note>& note);

    static std::shared_ptr<UITextView> textView(DetailViewController& editor) { return editor.bodyTextView.lock(); }
    // The pinch recogniser that the editor put on its text view.
    static std::shared_ptr<UIPinchGestureRecognizer> pinch(DetailViewController& editor);
    // The rows of the list, top first.
    static std::vector<std::shared_ptr<Note>> rows(MasterViewController& list);

    // Types into the text view as the user does: key presses on its editor widget.
    static void type(DetailViewController& editor, const QString& text);

    std::shared_ptr<NSPersistentContainer> container;
    std::shared_ptr<UIWindow> window;
};
