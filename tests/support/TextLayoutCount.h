#pragma once
// How much of a long text has been laid out: a paragraph that was never laid out has no lines.
// A keystroke should lay out what the screen shows, never the whole text.
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

inline int blocksLaidOut(const QTextDocument& document) {
    int count = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (block.layout() && block.layout()->lineCount() > 0) ++count;
    return count;
}
