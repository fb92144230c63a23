// KLogWindow: lines from the message thread and from other threads, font zoom.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "ui/KLogWindow.h"
#include "ui/UiTextDump.h"

using KeloUI::KLogWindow;
using KeloUI::KeloTextEditor;
using KeloUI::UiTextDump;

// Three lines are appended from a second thread that is joined before anything is pumped, so all
// of them are still queued when the first text check runs; the counting listener then shows that
// they land in the editor as a single change, in the order they were appended.
TEST(KLogWindow, LinesFromAnotherThreadArriveAsOneInsertionInTheirOrder)
{
    KLogWindow log;
    std::thread engine([&log] {
        log.appendLine("first");
        log.appendLine("second");
        log.appendLine("third");
    });
    engine.join();
    EXPECT_EQ(log.getText(), "") << "nothing reaches the editor before the asynchronous update";

    // Count insertions: each one is a separate change of the text.
    struct Counter : juce::TextEditor::Listener {
        int changes = 0;
        void textEditorTextChanged(juce::TextEditor&) override { ++changes; }
    } counter;
    // The listener is attached only after the lines were queued, so the only change it can see is
    // the insertion of the queued lines.
    log.addListener(&counter);
    // The editor tells its listeners a message after the change; the first
    // insertion of a run can take longer than a fixed pump (fonts are loaded).
    ASSERT_TRUE(UiTest::pumpUntil([&] { return counter.changes > 0; }));
    // Extra pumping after the first change gives any further insertion time to arrive, so a count
    // of exactly 1 rules out one insertion per line.
    UiTest::pump(50);
    // The counter is declared after the log and is destroyed before it, so it must leave the
    // listener list first.
    log.removeListener(&counter);
    // The editor keeps line breaks as "\n", so the inserted "\r\n" reads back as "\n".
    EXPECT_EQ(log.getText(), "first\nsecond\nthird\n");
    EXPECT_EQ(counter.changes, 1);
}

// Four writers append 200 lines each, 800 in all. Lines of different threads may interleave
// freely, but each thread's own numbers must appear as 0, 1, 2, ... with no gap and no repeat.
TEST(KLogWindow, LinesFromSeveralThreadsKeepEachThreadsOrderAndNoneIsLost)
{
    KLogWindow log;
    constexpr int threads = 4, perThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i)
                log.appendLine(Kelo::KString::formatted("t%d-%d", t, i));
        });
    // The message thread keeps working meanwhile.
    for (int i = 0; i < 5; ++i)
        UiTest::pump(5);
    for (auto& w : writers)
        w.join();
    // Moves whatever is still queued into the editor directly, so the result does not depend on
    // how many message-loop turns ran while the writers were busy.
    log.flushPending();

    juce::StringArray lines;
    lines.addTokens(log.getText(), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), threads * perThread);
    // next[t] holds the index expected next from thread t, and starts at 0 for every thread.
    int next[threads] = {};
    for (const juce::String& line : lines) {
        // For a line such as "t3-17", the text after the first "t" is "3-17", whose leading
        // integer is 3; the text after "-" gives 17.
        const int t = line.fromFirstOccurrenceOf("t", false, false).getIntValue();
        const int i = line.fromFirstOccurrenceOf("-", false, false).getIntValue();
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
}

TEST(KLogWindow, ALineFromTheMessageThreadGoesInAtOnceAtTheEndWhereverTheCaretIs)
{
    KLogWindow log;
    log.appendLine("one");
    log.appendLine("two");
    EXPECT_EQ(log.getText(), "one\ntwo\n");
    // Position 2 lies inside "one", yet the next line still goes after "two": appending ignores
    // the caret.
    log.setCaretPosition(2);
    log.appendLine("three");
    EXPECT_EQ(log.getText(), "one\ntwo\nthree\n");
    EXPECT_TRUE(log.isReadOnly());
    log.clearLog();
    EXPECT_EQ(log.getText(), "");
}

// Zooming multiplies the font height, and the result is stored as an integer in hundredths: 14 ×
// 1.1 = 15.4 is stored as 1540, and a later log bound to the same section reads 15.4 back.
TEST(KLogWindow, ZoomIsStoredAsFontSizeAndReadByTheNextLog)
{
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    // The key is removed first, so that binding finds nothing stored and the height stays at 14.
    store->removeKey(KLogWindow::settingsSection, "FontSize");
    {
        KLogWindow log;
        EXPECT_FLOAT_EQ(log.getFontHeight(), 14.0f);
        log.bindFontSizeToSettings(KLogWindow::settingsSection);
        EXPECT_FLOAT_EQ(log.getFontHeight(), 14.0f) << "nothing stored yet";
        log.zoom(1.1f);
        EXPECT_EQ(store->getInt(KLogWindow::settingsSection, "FontSize"), 1540);
    }
    KLogWindow next;
    next.bindFontSizeToSettings(KLogWindow::settingsSection);
    EXPECT_NEAR(next.getFontHeight(), 15.4f, 0.01f);
    // 0.9 to the fortieth power is about 0.015, which would take 15.4 down to roughly 0.23, so the
    // height has to stop at the editor's minimum instead.
    for (int i = 0; i < 40; ++i)
        next.zoom(0.9f);
    EXPECT_FLOAT_EQ(next.getFontHeight(), KeloTextEditor::minimumFontHeight);
    store->removeKey(KLogWindow::settingsSection, "FontSize");
}

TEST(KLogWindow, ABusyLogDropsItsOldestLinesAndSaysSoInTheFirstLineKept)
{
    KLogWindow log;
    log.setMaximumLines(100);
    for (int i = 1; i <= 250; ++i)
        log.appendLine("line " + Kelo::KString::formatted("%d", i));
    juce::StringArray lines;
    // trimEnd removes the final line break, so splitting gives no empty last entry.
    lines.addLines(log.getText().trimEnd());
    EXPECT_LE(lines.size(), 100);
    // The log's own count includes the notice line.
    EXPECT_EQ(lines.size(), log.getLineCount());
    EXPECT_EQ(lines[lines.size() - 1], "line 250") << "the newest line is kept";
    // Every line from the notice on is there, none twice: the notice counts exactly the dropped ones.
    const int firstKept = lines[1].fromFirstOccurrenceOf("line ", false, false).getIntValue();
    EXPECT_EQ(lines[0], KLogWindow::droppedNotice(firstKept - 1));
    EXPECT_EQ(log.getDroppedLineCount(), firstKept - 1);
    for (int i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], "line " + juce::String(firstKept + i - 1));

    // A batch from another thread that overflows the window is trimmed the same way.
    std::thread engine([&log] {
        for (int i = 251; i <= 400; ++i)
            log.appendLine("line " + Kelo::KString::formatted("%d", i));
    });
    engine.join();
    // Lines from another thread reach the editor only through the message loop, so the loop is
    // pumped before the text is read.
    UiTest::pump(50);
    lines.clear();
    lines.addLines(log.getText().trimEnd());
    EXPECT_LE(lines.size(), 100);
    EXPECT_EQ(lines[lines.size() - 1], "line 400");
    const int kept = lines[1].fromFirstOccurrenceOf("line ", false, false).getIntValue();
    EXPECT_EQ(lines[0], KLogWindow::droppedNotice(kept - 1));

    // After clearing, the count starts again from zero and no notice is left, so one new line is
    // the whole text.
    log.clearLog();
    EXPECT_EQ(log.getLineCount(), 0);
    log.appendLine("fresh");
    EXPECT_EQ(log.getText(), "fresh\n");
}

// Each case builds a text of numbered lines, with or without a final break. The dump must list one
// "log" row per line, for at most the last 200 lines, in order.
TEST(UiTextDumpOfALog, WritesTheLast200LinesOfAReadOnlyMultiLineEditorInOrder)
{
    struct Case {
        int lines;
        bool trailingNewline;
    } cases[] = {{0, false}, {1, true}, {199, true}, {200, false}, {201, true}, {450, true}, {450, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines" << (c.trailingNewline ? " and a line break" : ""));
        juce::Component root;
        juce::TextEditor editor("log");
        editor.setMultiLine(true);
        editor.setReadOnly(true);
        root.setSize(300, 200);
        root.setVisible(true);
        editor.setBounds(10, 20, 200, 100);
        root.addAndMakeVisible(editor);
        juce::String text;
        // Every line but the last ends in "\n"; the last one gets a break only when
        // trailingNewline is set.
        for (int i = 1; i <= c.lines; ++i)
            text << "line " << i << (i < c.lines || c.trailingNewline ? "\n" : "");
        editor.setText(text, false);

        juce::StringArray logLines;
        juce::StringArray dumped;
        dumped.addLines(UiTextDump::describe(root));
        for (const juce::String& line : dumped)
            if (line.startsWith("log\t"))
                logLines.add(line);
        juce::StringArray expected;
        expected.addLines(text);
        expected.removeRange(0, expected.size() - 200);
        ASSERT_EQ(logLines.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            ASSERT_EQ(logLines[i], "log\t10\t20\t200\t100\tlog\t" + expected[i]) << i;
    }
}
