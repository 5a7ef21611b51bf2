// MainZXSQtTape: the main window's part for the tape window: created on first use, placed as
// stored, fed by the deck's reports; its commands reach the deck with the machine parked.
#include "shell/MainZXSQtParts.h"
#include "shell/SettingsQt.h"

#include <QAction>
#include <QScreen>

namespace quillon {

using namespace form1;

TapeWindow* Form1::tapeWindow() {
    if (m_tapeWindow)
        return m_tapeWindow;
    TapeWindow::Hooks hooks;
    hooks.withDeck = [this](const std::function<void(TapeDeck&)>& call) {
        {
            PauseGuard guard(*this);
            if (!guard.parked())
                return false;
            call(*m_tape);
        }
        updateTapeCommands();
        return true;
    };
    hooks.shown = [this] {
        leaveFullScreen();
        // Loaders run through the real signal while the window is open.
        PauseGuard guard(*this);
        if (guard.parked())
            setTapeTurbo(*m_spectrum, false);
    };
    // The status line belongs to the debugger: it shows once the debugger's window exists, while
    // the machine is held (paused; the debugger pauses it before it steps or traces).
    hooks.statusWanted = [this] { return m_debugger != nullptr && m_paused; };
    hooks.progress = [this](std::size_t position, std::size_t size) { onTapeProgress(position, size); };
    hooks.append = [this](TapeDeck& deck, const std::filesystem::path& path, std::string* error) {
        // Through the open path: a ZIP is read from the disk member by member, and a refusal says why.
        LoadOptions options;
        options.doublePilot = m_settings.doublePilot;
        const auto loaded = loadSnapshotFile(m_plugins, path, m_spectrum->rom().bytes, options, error);
        if (!loaded)
            return false;
        if (!loaded->tapeOnly) {
            *error = "'" + path.filename().string() + "' is no tape.";
            return false;
        }
        const TapeFileConverter convert = [&loaded](std::span<const std::uint8_t>, std::string* why) {
            return tapeStreamFromChunks(loaded->chunks, why);
        };
        return deck.appendTapeFile({}, convert, error);
    };
    hooks.playingChanged = [this] { updateTapeCommands(); };
    m_tapeWindow = new TapeWindow(*m_tape, std::move(hooks), this);
    // Placement: only with a stored width, kept inside the desktop.
    const StoredBounds bounds = readStoredBounds(*m_store, "FormTape");
    const int width = m_store->readInt("FormTapeWidth");
    if (width > 0) {
        const int height = m_store->readInt("FormTapeHeight");
        resizeWithinScreen(*m_tapeWindow, width, height > 0 ? height : m_tapeWindow->height());
        if (bounds.position)
            m_tapeWindow->move(bounds.position->first, bounds.position->second);
        // Kept inside the desktop once its frame is known, at the first showing.
        m_tapePlacePending = bounds.position.has_value();
    }
    reportsToTapeWindow(m_tapeWindow);
    return m_tapeWindow;
}

void Form1::showTapeWindow() {
    TapeWindow* window = tapeWindow();
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    if (std::exchange(m_tapePlacePending, false) && screen() != nullptr) {
        const QRect desktop = screen()->geometry();
        const QRect frame = window->frameGeometry();
        int x = std::min(frame.x(), desktop.right() + 1 - frame.width());
        x = std::max(x, desktop.left());
        int y = std::min(frame.y(), desktop.bottom() + 1 - frame.height());
        y = std::max(y, desktop.top());
        if (x != frame.x() || y != frame.y())
            moveFrameTo(*window, x, y);
    }
    window->raise();
    window->activateWindow();
}

void Form1::toggleTapeWindow() {
    if (m_tapeWindow && m_tapeWindow->isVisible())
        m_tapeWindow->hide();
    else
        showTapeWindow();
}

void Form1::tapeStatusFollows() {
    if (m_tapeWindow)
        m_tapeWindow->postSignalChanged();
}

void Form1::tapeReplaced() {
    if (m_tapeWindow) {
        m_tapeWindow->rebuildRows();
        m_tapeWindow->refresh();
    }
}

} // namespace quillon
