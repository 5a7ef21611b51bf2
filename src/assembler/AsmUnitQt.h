// AsmUnitQt: the "ZX Assembler" window. A tool bar, the source editor, the list of the compiler's
// messages (selecting one selects the source line it names) and the caret's line and column. The
// editor's keys: Ctrl+N new, Ctrl+O open, Ctrl+S save, Ctrl+F find, F3 find again, F4 compile; F5
// is taken and does nothing. A file is opened in its encoding (UTF-8, or Windows-1251 for older
// Cyrillic sources) and saved in it with its own line breaks; the editor holds Unicode.
//
// The window does not know the main window: the machine, the settings and what follows a compile
// reach it through the hooks its owner fills. It compiles only while the machine is parked.
#pragma once

#include "assembler/AsmUnit.h"
#include "assembler/UnitFindInAsm.h"
#include "input/FileChoiceQt.h"

#include <QWidget>

#include <functional>
#include <string_view>

class QAction;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QToolBar;
class QTreeWidget;

namespace quillon {

class FindTextDialog;
class Spectrum;

inline constexpr std::string_view kAsmLeftSetting = "FormAsmLeft";
inline constexpr std::string_view kAsmTopSetting = "FormAsmTop";
inline constexpr std::string_view kAsmWidthSetting = "FormAsmWidth";
inline constexpr std::string_view kAsmHeightSetting = "FormAsmHeight";
inline constexpr std::string_view kAsmMessageHeightSetting = "FormAsmMsgHeight";

// Shown when a file cannot be read or written: the file and the system's reason.
inline constexpr const char* kAsmReadError = "Cannot read '%1': %2.";
inline constexpr const char* kAsmWriteError = "Cannot write '%1': %2.";
// Shown after a save that could not keep the file's Windows-1251 encoding.
inline constexpr const char* kAsmSavedAsUtf8 =
    "'%1' holds characters that Windows-1251 lacks, so it is saved as UTF-8.";
// Shown when the machine could not be stopped for a compile.
inline constexpr const char* kAsmMachineBusy = "The machine could not be paused; nothing was compiled.";

class AssemblerForm final : public QWidget {
    Q_OBJECT
  public:
    using FileRequest = ::quillon::FileRequest;

    struct Hooks {
        // Pauses the machine and runs the call with it parked; the machine stays paused, the user
        // resumes it. False when it could not be parked.
        std::function<bool(const std::function<void(Spectrum&)>&)> withMachine;
        // After a compile that wrote memory: a visible debugger and the screen are refreshed.
        std::function<void()> compiled;
        // The window's placement is read when it is made, the find dialog's settings when that is
        // made; saveSettings writes both. Empty: nothing is read or written.
        AsmSettingsAccess settings;
        // Replacements for tests; empty: the toolkit's file dialog and message box.
        std::function<QString(const FileRequest&)> chooseFile;
        std::function<void(const QString&)> showMessage;
    };

    AssemblerForm(Hooks hooks, QWidget* parent);
    ~AssemblerForm() override;

    // The placement ("FormAsmLeft" ... "FormAsmMsgHeight") and, once the find dialog exists, its
    // settings; the owner calls this when the program saves its settings.
    void saveSettings();

    // The tool bar's commands.
    void newText();
    void openFile();
    void saveFile();
    // The "Find Text" dialog, modal; a confirmed search runs Find Again at once.
    void FindText();
    void FindAgain();
    void compile();

    // What a confirmed find dialog hands over: the search state, Find Again enabled for a non-empty
    // text and run.
    void confirmSearch(const FindState& search);
    const FindState& searchState() const { return m_search; }

    // The message list's height ("FormAsmMsgHeight").
    int messageHeight() const;
    void setMessageHeight(int height);
    // The folder the save dialog starts in: that of the last opened file.
    const QString& saveFolder() const { return m_saveFolder; }

    // For tests.
    QPlainTextEdit* editor() const { return m_editor; }
    QTreeWidget* messageList() const { return m_messages; }
    QLabel* lineLabel() const { return m_lineLabel; }
    QLabel* columnLabel() const { return m_columnLabel; }
    // Find Again (F3), enabled by the first confirmed search.
    QAction* findAgainAction() const { return m_findAgainAction; }
    // Nothing before the first find.
    FindTextDialog* findDialog() const { return m_findDialog; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void buildToolBar(QToolBar* bar);
    bool handleEditorKey(const QKeyEvent* key, bool run);
    void showCaret();
    void messageSelected();
    void selectSourceLine(int line);
    void fitMessageColumn();
    void applyMessageHeight();
    void restorePlacement();
    QString chooseFile(const FileRequest& request);
    void showMessage(const QString& text);

    Hooks m_hooks;
    Assembler m_assembler;
    FindState m_search;
    QString m_saveFolder;
    // The encoding and line breaks of the opened file, kept when saving.
    SourceFormat m_fileFormat;
    int m_wantedMessageHeight = 0;

    QPlainTextEdit* m_editor = nullptr;
    QSplitter* m_split = nullptr;
    QTreeWidget* m_messages = nullptr;
    QLabel* m_lineLabel = nullptr;
    QLabel* m_columnLabel = nullptr;
    QAction* m_findAgainAction = nullptr;
    FindTextDialog* m_findDialog = nullptr;
};

} // namespace quillon
