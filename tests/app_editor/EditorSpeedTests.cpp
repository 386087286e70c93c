// How long one keystroke takes in a long note: the text view's change, the write into the note
// and the list's turn of the main queue that follows it.
#include "EditorHarness.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <algorithm>
#include <iostream>

namespace {
// One frame at 60 Hz is the aim; the check fails only far beyond it, so a busy machine does not
// turn it red.
constexpr double targetMilliseconds = 16.0;
constexpr double limitMilliseconds = 5 * targetMilliseconds;
} // namespace

TEST_F(EditorTest, TypingIntoAOneMegabyteNote) {
    QString body;
    const QString line =
        QStringLiteral("The quick brown fox jumps over the lazy dog, again and again.\n");
    while (body.size() < 1024 * 1024)
        body += line;
    auto note = addNote(body);
    save();
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    type(*editor, "x"); // warm up: layout of the whole text
    drainMainQueue();

    std::vector<double> samples;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        type(*editor, "y");
        drainMainQueue();
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    std::cout << "one keystroke in a 1 MB note: median " << median << " ms, worst "
              << samples.back() << " ms (aim " << targetMilliseconds << " ms)\n";
    RecordProperty("median_ms", std::to_string(median));

    EXPECT_EQ(note->body()->size(), body.size() + 10);
    if (timingsAreMeaningful()) {
        EXPECT_LT(median, limitMilliseconds);
    }
}
