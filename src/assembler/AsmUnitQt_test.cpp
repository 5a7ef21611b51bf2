// AsmUnitQt: the "ZX Assembler" window on the offscreen platform: Find Again through the window and
// the "Find Text" dialog, messages leading to their source line, the editor's keys, compiling into
// a real machine, open and save. Set QUILLON_PICTURES_DIR to write pictures there: the window after
// a compile with an error (asm.png) and the find dialog (asm-find.png).
#include "assembler/AsmUnitQt.h"
#include "assembler/UnitFindInAsmQt.h"
#include "machine/MainZXS.h"
#include "testsupport/QtTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <variant>

namespace quillon {
namespace {

// Registers the test environment named for these tests with the test framework, which owns it; the
// constant is never read, only the registration matters.
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("assembler_ui_tests"));

// The main window's side: a parked machine, a settings map, answers for the file dialogs and the
// messages shown.
struct Rig {
    // The machine the hooks hand to compile; the form's hooks capture this rig, and since members
    // are destroyed in reverse order, form, declared last, goes first, before the spectrum and the
    // settings its hooks use.
    RomImage rom;
    Spectrum spectrum{rom};
    int compiles = 0;
    // Stands in for the program's settings: each name holds either a number or a string, and the
    // transparent comparator lets lookups take a string_view without building a std::string.
    std::map<std::string, std::variant<int, std::string>, std::less<>> settings;
    QString chosenFile;
    std::vector<AssemblerForm::FileRequest> requests;
    QStringList messages;
    std::unique_ptr<AssemblerForm> form;

    // Builds the settings hooks over the map; a missing name, or one holding the other kind of
    // value, reads as 0 or as an empty string rather than failing.
    AsmSettingsAccess access() {
        AsmSettingsAccess a;
        a.contains = [this](std::string_view name) { return settings.find(name) != settings.end(); };
        a.readInt = [this](std::string_view name) {
            const auto it = settings.find(name);
            return it != settings.end() && std::holds_alternative<int>(it->second) ? std::get<int>(it->second)
                                                                                   : 0;
        };
        a.readString = [this](std::string_view name) {
            const auto it = settings.find(name);
            return it != settings.end() && std::holds_alternative<std::string>(it->second)
                       ? std::get<std::string>(it->second)
                       : std::string();
        };
        // Writes overwrite whatever the name held, even a value of the other kind.
        a.writeInt = [this](std::string_view name, int value) { settings[std::string(name)] = value; };
        a.writeString = [this](std::string_view name, std::string_view value) {
            settings[std::string(name)] = std::string(value);
        };
        a.remove = [this](std::string_view name) { settings.erase(std::string(name)); };
        return a;
    }

    // Makes the form with every hook filled, so no test reaches a real file dialog, message box or
    // main window.
    AssemblerForm& make() {
        AssemblerForm::Hooks hooks;
        // Always reports success and runs the call at once on the rig's machine, so memory can be
        // checked right after compile returns.
        hooks.withMachine = [this](const std::function<void(Spectrum&)>& call) {
            call(spectrum);
            return true;
        };
        hooks.compiled = [this] { ++compiles; };
        hooks.settings = access();
        // Each request is recorded for later checks on its caption, filter and folder, and the
        // answer is whatever chosenFile holds at the time; an empty chosenFile stands for a
        // cancelled dialog.
        hooks.chooseFile = [this](const AssemblerForm::FileRequest& request) {
            requests.push_back(request);
            return chosenFile;
        };
        hooks.showMessage = [this](const QString& text) { messages.push_back(text); };
        form = std::make_unique<AssemblerForm>(std::move(hooks), nullptr);
        return *form;
    }
};

// The anchor goes at start and the caret at start + length, so a length of 0 leaves a plain caret
// with no selection.
void setSelection(QPlainTextEdit* editor, int start, int length) {
    QTextCursor cursor(editor->document());
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

// Returns the selection as {start, length}; a plain caret gives a length of 0.
std::pair<int, int> selection(const QPlainTextEdit* editor) {
    const QTextCursor cursor = editor->textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

// Before any confirmed search the Find Again action is disabled, so both F3 and a direct trigger()
// leave the caret at 3, the text and the messages untouched.
TEST(AssemblerForm, FindAgainBeforeAnyFindDoesNothing) {
    Rig rig;
    AssemblerForm& form = rig.make();
    form.editor()->setPlainText(QStringLiteral("ld a,1\nld a,2"));
    setSelection(form.editor(), 3, 0);
    QTest::keyClick(form.editor(), Qt::Key_F3);
    form.findAgainAction()->trigger();
    EXPECT_FALSE(form.findAgainAction()->isEnabled());
    EXPECT_EQ(selection(form.editor()), (std::pair{3, 0}));
    EXPECT_TRUE(rig.messages.isEmpty());
    EXPECT_EQ(form.editor()->toPlainText(), QStringLiteral("ld a,1\nld a,2"));
}

// Each case sets the text and selection, confirms a search, which runs Find Again at once, and
// checks the resulting selection and the single message, if any.
TEST(AssemblerForm, FindAgainWrapsAndReports) {
    struct Case {
        const char* what;
        const char16_t* text;
        int start, length;
        const char16_t* pattern;
        bool caseSensitive, backward;
        std::pair<int, int> selected;
        const char16_t* message;
    };
    const std::array cases{
        Case{"forward at the end wraps", u"ab\nab", 5, 0, u"ab", true, false, {0, 2}, nullptr},
        Case{"backward at the start wraps", u"ab\nab", 0, 0, u"ab", true, true, {3, 2}, nullptr},
        Case{"a match at the caret is not found again",
             u"ab\nxx",
             0,
             2,
             u"ab",
             true,
             true,
             {0, 2},
             u"Text 'ab' not found."},
        Case{"case ignored", u"  LD A,1", 0, 0, u"ld a", false, false, {2, 4}, nullptr},
        Case{"not found quotes the text upper-cased",
             u"  LD A,1",
             0,
             0,
             u"ld b",
             false,
             false,
             {0, 0},
             u"Text 'LD B' not found."},
    };
    // A fresh rig per case, so messages and the find state of one case never reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        AssemblerForm& form = rig.make();
        form.editor()->setPlainText(QString::fromUtf16(c.text));
        setSelection(form.editor(), c.start, c.length);
        // In the wrap cases "ab\nab" has 5 characters: forward from 5 finds nothing after the
        // caret and wraps to {0, 2}; backward from 0 wraps to the last match {3, 2}. With "ab"
        // already selected at 0 a backward search skips the selection, finds no other match and
        // leaves it in place.
        form.confirmSearch({c.pattern, c.caseSensitive, c.backward});
        EXPECT_TRUE(form.findAgainAction()->isEnabled());
        EXPECT_EQ(selection(form.editor()), c.selected);
        EXPECT_EQ(rig.messages, c.message ? QStringList{QString::fromUtf16(c.message)} : QStringList{});
    }
}

// The first confirm selects the first " nop" match at {1, 3}; F3 searches on from the end of that
// selection, and the next match sits at 5 + 1 = 6, past the first line's 4 characters and its
// break.
TEST(AssemblerForm, F3FindsTheNextMatch) {
    Rig rig;
    AssemblerForm& form = rig.make();
    form.editor()->setPlainText(QStringLiteral(" nop\n nop\n nop"));
    form.confirmSearch({u"NOP", false, false});
    EXPECT_EQ(selection(form.editor()), (std::pair{1, 3}));
    QTest::keyClick(form.editor(), Qt::Key_F3);
    EXPECT_EQ(selection(form.editor()), (std::pair{6, 3}));
}

// Ctrl+F in the editor: the dialog made and kept, the typed text taking its other-case twin's
// place at the top of the history, the search run at once.
TEST(AssemblerForm, FindDialogConfirmsAndKeepsHistory) {
    // The find dialog's position and two history entries are read from these settings only when
    // the dialog is first made, which is why they are set before make().
    Rig rig;
    rig.settings = {
        {"FormFindAsmLeft", 20}, {"FormFindAsmTop", 30}, {"FormFindAsm0", "jr"}, {"FormFindAsm1", "ld a"}};
    AssemblerForm& form = rig.make();
    form.editor()->setPlainText(QStringLiteral("  jr x\n  LD A,1"));
    form.show();
    ASSERT_EQ(form.findDialog(), nullptr);

    bool sawDialog = false;
    // Ctrl+F opens the dialog modally and keyClick does not return until it closes, so the checks
    // and the Enter press are queued to run inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        FindTextDialog* dialog = form.findDialog();
        ASSERT_NE(dialog, nullptr);
        sawDialog = dialog->isVisible() && dialog->windowTitle() == QStringLiteral("Find Text");
        EXPECT_EQ(dialog->searchBox()->currentText(), QString());
        dialog->searchBox()->setEditText(QStringLiteral("LD a"));
        if (const char* dir = std::getenv("QUILLON_PICTURES_DIR"))
            EXPECT_TRUE(dialog->grab().save(
                QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("asm-find.png"))));
        // Enter: OK is the default button.
        QTest::keyClick(dialog->searchBox()->lineEdit(), Qt::Key_Return);
    });
    QTest::keyClick(form.editor(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(sawDialog);
    ASSERT_NE(form.findDialog(), nullptr);
    // The dialog is kept after it closes, hidden, for the next find.
    EXPECT_FALSE(form.findDialog()->isVisible());
    EXPECT_EQ(form.findDialog()->history(), (QStringList{QStringLiteral("LD a"), QStringLiteral("jr")}));
    EXPECT_EQ(selection(form.editor()), (std::pair{9, 4}));

    // An empty text is a cancel: the search stays.
    QTimer::singleShot(0, [&] {
        form.findDialog()->searchBox()->setEditText(QString());
        form.findDialog()->okButton()->click();
    });
    // OK with an empty text counts as a cancel, so the search state keeps "LD a".
    form.FindText();
    EXPECT_EQ(form.searchState().text, u"LD a");

    // Only two history entries exist, so saving writes FormFindAsm0 and FormFindAsm1 and no
    // FormFindAsm2.
    form.saveSettings();
    EXPECT_EQ(rig.settings.at("FormFindAsm0"), (std::variant<int, std::string>{std::string("LD a")}));
    EXPECT_EQ(rig.settings.count("FormFindAsm2"), 0U);
}

TEST(AssemblerForm, MessageSelectsItsSourceLine) {
    Rig rig;
    AssemblerForm& form = rig.make();
    QStringList lines;
    for (int i = 1; i <= 14; ++i)
        lines.push_back(QStringLiteral(" nop ; line %1").arg(i));
    form.editor()->setPlainText(lines.join(QLatin1Char('\n')));
    form.show();
    // The number before the colon is the source line; the success message carries none.
    auto* error = new QTreeWidgetItem(QStringList{QStringLiteral("   12: Syntax invalid.")});
    auto* success =
        new QTreeWidgetItem(QStringList{QStringLiteral("*** Compiled successful, last ADDR = 8003H")});
    form.messageList()->addTopLevelItems({error, success});

    form.messageList()->setCurrentItem(error);
    const QTextCursor cursor = form.editor()->textCursor();
    EXPECT_EQ(cursor.selectedText(), QStringLiteral(" nop ; line 12"));
    EXPECT_EQ(cursor.selectionStart(), form.editor()->document()->findBlockByNumber(11).position());
    // The status bar follows.
    EXPECT_EQ(form.lineLabel()->text(), QStringLiteral("Line: 12"));
    EXPECT_EQ(form.columnLabel()->text(), QStringLiteral("Col: 1"));

    // A message without a line number must leave the selection as it was, here {2, 1}.
    setSelection(form.editor(), 2, 1);
    form.messageList()->setCurrentItem(success);
    EXPECT_EQ(selection(form.editor()), (std::pair{2, 1}));

    // A click on the list gives the focus back to the editor.
    form.activateWindow();
    form.messageList()->setFocus();
    QTest::mouseClick(form.messageList()->viewport(), Qt::LeftButton, {},
                      form.messageList()->visualItemRect(error).center());
    EXPECT_TRUE(test::waitFor([&] { return form.editor()->hasFocus(); }, 1000));
    EXPECT_EQ(form.editor()->textCursor().selectedText(), QStringLiteral(" nop ; line 12"));
}

// F5 is taken by the editor and must neither insert anything nor run a command.
TEST(AssemblerForm, EditorKeys) {
    Rig rig;
    AssemblerForm& form = rig.make();
    form.show();
    form.editor()->setPlainText(QStringLiteral("ab\ncd"));
    setSelection(form.editor(), 4, 0);
    QTest::keyClick(form.editor(), Qt::Key_F5);
    EXPECT_EQ(form.editor()->toPlainText(), QStringLiteral("ab\ncd"));
    QTest::keyClick(form.editor(), Qt::Key_X);
    EXPECT_EQ(form.editor()->toPlainText(), QStringLiteral("ab\ncxd"));
    // The status line follows the caret once the key is released.
    EXPECT_TRUE(test::waitFor([&] { return form.lineLabel()->text() == QStringLiteral("Line: 2"); }, 1000));
    EXPECT_EQ(form.columnLabel()->text(), QStringLiteral("Col: 3"));
    // Ctrl+N empties the editor without asking.
    QTest::keyClick(form.editor(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(form.editor()->toPlainText(), QString());
}

TEST(AssemblerForm, CompileWritesTheMachine) {
    Rig rig;
    AssemblerForm& form = rig.make();
    form.resize(573, 400);
    form.show();
    // ORG puts the code at 8000h: LD A,1 takes two bytes (3Eh, 01h), the label "loop" lands at
    // 8002h, and JR loop is 18h with offset FEh, that is -2 from the next instruction at 8004h
    // back to 8002h.
    form.editor()->setPlainText(QStringLiteral("  ORG 8000h\n  LD A,1\nloop:\n  JR loop"));
    QTest::keyClick(form.editor(), Qt::Key_F4);
    const BankedMemory& memory = rig.spectrum.memory();
    EXPECT_EQ(memory.readByte(0x8000), 0x3E);
    EXPECT_EQ(memory.readByte(0x8001), 0x01);
    EXPECT_EQ(memory.readByte(0x8002), 0x18);
    EXPECT_EQ(memory.readByte(0x8003), 0xFE);
    // A successful compile calls the compiled hook once, and its only message gives 8004h, the
    // first address after the last byte written.
    EXPECT_EQ(rig.compiles, 1);
    ASSERT_EQ(form.messageList()->topLevelItemCount(), 1);
    EXPECT_EQ(form.messageList()->topLevelItem(0)->text(0),
              QStringLiteral("*** Compiled successful, last ADDR = 8004H"));

    // One error: nothing written, the list replaced, no refresh.
    form.editor()->setPlainText(QStringLiteral("  ORG 9000h\n  LD A,2\n  FOO"));
    form.compile();
    EXPECT_EQ(memory.readByte(0x9000), 0x00);
    EXPECT_EQ(rig.compiles, 1);
    ASSERT_EQ(form.messageList()->topLevelItemCount(), 1);
    EXPECT_EQ(form.messageList()->topLevelItem(0)->text(0), QStringLiteral("    3: Syntax invalid."));
    EXPECT_EQ(form.messageList()->headerItem()->text(0), QStringLiteral("message"));
    // The one message column is fitted to the list's visible width less 4 pixels.
    EXPECT_EQ(form.messageList()->columnWidth(0), form.messageList()->viewport()->width() - 4);

    // Cyrillic text: names, strings, and messages that quote them.
    form.editor()->setPlainText(QStringLiteral("  ORG 9000h\nМЕТКА DEFB 'Ж'\n  JP ЦЕЛЬ"));
    form.compile();
    ASSERT_EQ(form.messageList()->topLevelItemCount(), 1);
    EXPECT_EQ(form.messageList()->topLevelItem(0)->text(0), QStringLiteral("    3: Name ЦЕЛЬ not defined."));
    // DEFB puts the one character's byte at 9000h, so JP starts at 9001h and its address operand
    // follows low byte first: 00h at 9002h and 90h at 9003h give 9000h, where the label stands.
    form.editor()->setPlainText(QStringLiteral("  ORG 9000h\nМЕТКА DEFB 'Ж'\n  JP МЕТКА"));
    form.compile();
    EXPECT_EQ(memory.readByte(0x9000), 0xC6);
    EXPECT_EQ(memory.readByte(0x9002), 0x00);
    EXPECT_EQ(memory.readByte(0x9003), 0x90);
    if (const char* dir = std::getenv("QUILLON_PICTURES_DIR"))
        EXPECT_TRUE(form.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("asm.png"))));
}

TEST(AssemblerForm, OpenAndSave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("src")));
    const QString source = dir.filePath(QStringLiteral("src/prog.asm"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file mixes "\r\n" and "\n" breaks, and its last line ends in a break.
        file.write("  org 8000h\r\n  nop\n  ret\r\n");
    }
    Rig rig;
    AssemblerForm& form = rig.make();
    form.editor()->setPlainText(QStringLiteral("kept"));

    // A file that cannot be read: a message naming it, the editor unchanged.
    rig.chosenFile = dir.filePath(QStringLiteral("missing.asm"));
    form.openFile();
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.constFirst().startsWith(QStringLiteral("Cannot read '")));
    EXPECT_TRUE(rig.messages.constFirst().contains(QStringLiteral("missing.asm")));
    EXPECT_EQ(form.editor()->toPlainText(), QStringLiteral("kept"));

    rig.chosenFile = source;
    form.openFile();
    // Both kinds of break come out as "\n" in the editor, and the last break is dropped.
    EXPECT_EQ(form.editor()->toPlainText(), QStringLiteral("  org 8000h\n  nop\n  ret"));
    EXPECT_EQ(rig.requests.back().caption, QStringLiteral("Select ZX assembler text to open"));
    EXPECT_EQ(rig.requests.back().filter, QStringLiteral("Assembler text (*.asm);;Any file (*)"));
    EXPECT_EQ(rig.requests.back().defaultSuffix, QStringLiteral("asm"));

    const QString target = dir.filePath(QStringLiteral("out.asm"));
    rig.chosenFile = target;
    // Save asks for a name every time; its dialog starts in the opened file's folder, ending in a
    // slash, and the file is written with "\r\n" after every line, the last one included.
    QTest::keyClick(form.editor(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(rig.requests.back().caption, QStringLiteral("Select file to save assembler text"));
    EXPECT_TRUE(rig.requests.back().save);
    EXPECT_EQ(rig.requests.back().directory, dir.filePath(QStringLiteral("src/")));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("  org 8000h\r\n  nop\r\n  ret\r\n"));
}

// A file is saved in the encoding and with the line breaks it came with; Windows-1251 text shows
// its Cyrillic letters. What Windows-1251 cannot hold is saved as UTF-8, with a word.
TEST(AssemblerForm, OpenAndSaveKeepTheEncoding) {
    // One temporary folder for all cases; each case truncates in.asm before writing it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Each case is a pair of the file's exact bytes and the text the editor must show for them; a
    // save must give the same bytes back.
    const Case cases[] = {
        {"\xCC\xC5\xD2\xCA\xC0 DEFB \"\xCF\xF0\xE8\xE2\xE5\xF2\"\r\n",
         QStringLiteral("МЕТКА DEFB \"Привет\"")},
        {"\xD0\x96 NOP ; \xE2\x98\xBA\n\tRET\n", QStringLiteral("Ж NOP ; ☺\n\tRET")},
    };
    for (const Case& c : cases) {
        // The bytes are not all valid text, so they are turned into a std::string only to label a
        // failing case.
        SCOPED_TRACE(c.bytes.toStdString());
        const QString source = dir.filePath(QStringLiteral("in.asm"));
        const QString target = dir.filePath(QStringLiteral("out.asm"));
        QFile in(source);
        ASSERT_TRUE(in.open(QIODevice::WriteOnly | QIODevice::Truncate));
        in.write(c.bytes);
        in.close();
        Rig rig;
        AssemblerForm& form = rig.make();
        rig.chosenFile = source;
        form.openFile();
        EXPECT_EQ(form.editor()->toPlainText(), c.text);
        rig.chosenFile = target;
        form.saveFile();
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll(), c.bytes);
        // A save that keeps the encoding shows no message.
        EXPECT_TRUE(rig.messages.isEmpty());
    }
    Rig rig;
    AssemblerForm& form = rig.make();
    rig.chosenFile = dir.filePath(QStringLiteral("in.asm"));
    QFile windows1251(rig.chosenFile);
    ASSERT_TRUE(windows1251.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The first case's bytes, the Windows-1251 file, are written again so the form opens it with
    // that encoding and its "\r\n" break.
    windows1251.write(cases[0].bytes);
    windows1251.close();
    form.openFile();
    // "Ā" cannot be stored in Windows-1251, so the save writes the whole text in UTF-8, keeps the
    // "\r\n" break and shows the one message naming UTF-8.
    form.editor()->setPlainText(QStringLiteral("Ж ; Ā"));
    form.saveFile();
    QFile in(rig.chosenFile);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), QByteArray("\xD0\x96 ; \xC4\x80\r\n"));
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.constFirst().contains(QStringLiteral("UTF-8")));
}

TEST(AssemblerForm, PlacementFromAndToSettings) {
    Rig rig;
    // All five placement settings are present, so none of the defaults apply.
    rig.settings = {{"FormAsmLeft", 30},
                    {"FormAsmTop", 40},
                    {"FormAsmWidth", 500},
                    {"FormAsmHeight", 350},
                    {"FormAsmMsgHeight", 120}};
    AssemblerForm& form = rig.make();
    // The size is applied when the form is made, before it is shown; the message height only takes
    // effect once it is shown.
    EXPECT_EQ(form.size(), QSize(500, 350));
    form.show();
    EXPECT_EQ(form.messageList()->height(), 120);
    // The map is emptied so that everything found after saveSettings was written by it.
    rig.settings.clear();
    form.saveSettings();
    EXPECT_EQ(std::get<int>(rig.settings.at("FormAsmWidth")), 500);
    EXPECT_EQ(std::get<int>(rig.settings.at("FormAsmHeight")), 350);
    EXPECT_EQ(std::get<int>(rig.settings.at("FormAsmMsgHeight")), 120);
    EXPECT_TRUE(rig.settings.contains("FormAsmLeft"));
    // No find dialog yet: none of its settings.
    EXPECT_FALSE(rig.settings.contains("FormFindAsmLeft"));

    // With no settings at all the window takes its fixed default position, size and message
    // height.
    Rig fresh;
    AssemblerForm& defaults = fresh.make();
    EXPECT_EQ(defaults.pos(), QPoint(416, 117));
    EXPECT_EQ(defaults.size(), QSize(573, 400));
    defaults.show();
    EXPECT_EQ(defaults.messageList()->height(), 87);
}

} // namespace
} // namespace quillon
