// TapeUnitQt: the "Tape" window, the user's view of the cassette deck. The blocks in a fixed-pitch
// list ("Num", "Type", "Name", "Start", "Length") with the playing block selected and the stop marks
// as pictures; Stop, Pause, Play and Tools at the bottom beside the status line; the editing tool
// bar (Delete Block, Delete Blocks To The End, Append Tape File) shown by Tools. Closing only hides.
//
// Threads: the deck plays on the emulation thread and reports through the owner, which posts to
// this window (signal moved, block changed, playing changed); every command reaches the deck
// through the owner's access call, which parks the machine for the time of the call.
#pragma once

#include "tape/TapeUnit.h"

#include <QIcon>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

class QAction;
class QLabel;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillon {

class TapeWindow final : public QWidget {
    Q_OBJECT
  public:
    struct Hooks {
        // Runs a call with the deck while the machine is parked; false when it could not be parked.
        std::function<bool(const std::function<void(TapeDeck&)>&)> withDeck;
        // The window is being shown: full screen is left, the loaders' acceleration cleared.
        std::function<void()> shown;
        // Whether the status line is wanted now (the machine held: paused, or by the debugger).
        std::function<bool()> statusWanted;
        // The tape stream's position and size for the main window's progress bar.
        std::function<void(std::size_t position, std::size_t size)> progress;
        // Append Tape File: the chosen file's bytes into the deck; false with a reason.
        std::function<bool(TapeDeck&, const std::filesystem::path&, std::string*)> append;
        // The deck started or stopped (the main window's Play Tape and Pokes buttons).
        std::function<void()> playingChanged;
    };

    // The deck's stop marks and catalogue are read directly (marks are safe from any thread, the
    // catalogue changes only through this window's calls); everything else goes through hooks.
    TapeWindow(TapeDeck& deck, Hooks hooks, QWidget* parent);

    // The deck's reports, from any thread. The signal report is queued at most once at a time.
    void postSignalChanged();
    void postBlockChanged(int block);
    void postPlayingChanged(bool playing);

    // The rows from the deck's catalogue (after a load or an edit), the buttons from its state.
    void rebuildRows();
    // Block change to the current block, and the progress bar (after show, go to, stop, load).
    void refresh();

    // Stop mark of a row (0 none, 3 marked: the state picture).
    void toggleMark(int row);
    bool marked(int row) const;
    int selectedRow() const;
    void selectRow(int row);

    // Commands as the buttons and the list give them.
    void play();
    void pause();
    void stop();
    void goToSelected();
    void deleteSelected();
    void deleteSelectedToEnd();
    void appendFile(const std::filesystem::path& path);

    QTreeWidget* list() const { return m_list; }
    QAction* stopAction() const { return m_stop; }
    QAction* pauseAction() const { return m_pause; }
    QAction* playAction() const { return m_play; }
    QAction* toolsAction() const { return m_tools; }
    QAction* deleteAction() const { return m_delete; }
    QAction* deleteToEndAction() const { return m_deleteToEnd; }
    QAction* appendAction() const { return m_append; }
    QToolBar* editBar() const { return m_editBar; }
    QString statusText() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void onSignalChanged();
    void onBlockChanged(int block);
    void setButtons(bool playing);
    void fitColumns();
    void setStatus(const QString& text);
    void chooseAppendFile();

    TapeDeck& m_deck;
    Hooks m_hooks;
    std::atomic<bool> m_signalQueued{false};
    QTreeWidget* m_list = nullptr;
    QToolBar* m_editBar = nullptr;
    QLabel* m_status = nullptr;
    QAction* m_stop = nullptr;
    QAction* m_pause = nullptr;
    QAction* m_play = nullptr;
    QAction* m_tools = nullptr;
    QAction* m_delete = nullptr;
    QAction* m_deleteToEnd = nullptr;
    QAction* m_append = nullptr;
    QIcon m_markIcon;
    QIcon m_noMarkIcon;
};

} // namespace quillon
