// MainZXSQtPokes: the main window's part for pokes: the Open Pokes dialog, the pokes window, the
// automatic pokes of an opened file, and the commands that follow whether there are any.
#include "shell/MainZXSQtParts.h"

#include <QAction>
#include <QFileDialog>
#include <QStatusBar>

namespace quillon {

using namespace form1;

// The call only ever runs inside withParkedMachine, on a MachinePokeMemory that wraps the
// Spectrum's memory, so every poke read or write sees a parked machine; the result is whatever
// withParkedMachine returns.
bool Form1::withPokeMemory(const std::function<void(PokeMemory&)>& call) {
    return withParkedMachine([&call](Spectrum& spectrum) {
        MachinePokeMemory memory(spectrum.memory());
        call(memory);
    });
}

void Form1::loadPokesText(std::string_view text) {
    m_pokes.load(text);
    // The pokes window is made on the first load and kept. Its memory access goes back through
    // withPokeMemory, so it never touches the machine's memory unparked.
    if (!m_pokesWindow)
        m_pokesWindow = new PokesWindow(
            m_pokes, [this](const std::function<void(PokeMemory&)>& call) { return withPokeMemory(call); }, this);
    // Each load rebuilds the rows from the new pokes; the current values are read back only when
    // the window shows.
    m_pokesWindow->rebuild();
    if (m_pokesWindow->isVisible())
        m_pokesWindow->refresh();
    updatePokesCommands();
}

void Form1::clearPokes() {
    m_pokes.clear();
    // The window, if any, stays and is rebuilt empty; the commands then go disabled and hidden.
    if (m_pokesWindow)
        m_pokesWindow->rebuild();
    updatePokesCommands();
}

bool Form1::loadPokesFile(const std::filesystem::path& path) {
    // No pokes file for this path is a quiet false; an unreadable one also puts its reason in the
    // status line for ten seconds.
    const auto found = findPokesFor(path);
    if (!found)
        return false;
    std::string error;
    const auto text = readPokesFile(*found, &error);
    if (!text) {
        statusBar()->showMessage(qs(error), 10000);
        return false;
    }
    loadPokesText(*text);
    return true;
}

void Form1::loadAutomaticPokes(const std::filesystem::path& opened) {
    if (m_terminating)
        return;
    loadPokesFile(opened);
}

void Form1::updatePokesCommands() {
    const bool any = !m_pokes.empty();
    entry(PokesEntry)->setEnabled(any);
    // The tool bar button stays hidden while m_tapeWasPlaying holds, even when there are pokes.
    button(PokesButton)->setVisible(any && !m_tapeWasPlaying);
}

void Form1::showPokes() {
    if (m_pokes.empty() || !m_pokesWindow)
        return;
    // Paused first, so the values the window shows and writes belong to a machine that holds
    // still.
    pause();
    m_pokesWindow->show();
    m_pokesWindow->raise();
    m_pokesWindow->activateWindow();
}

void Form1::openPokesDialog() {
    std::filesystem::path chosen;
    {
        // The guard's scope ends before the file is read: the machine is paused only while the
        // dialog is open. With a current file, the dialog proposes its folder and its stem with
        // ".pok".
        PauseGuard guard(*this);
        QFileDialog dialog(this, "Select POKes file to open");
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({"Pokes file (" + patternsOf("*.pok") + ")", "Any file (*)"});
        if (!m_currentFile.empty()) {
            dialog.setDirectory(qs(m_currentFile.parent_path().string()));
            dialog.selectFile(qs(m_currentFile.stem().string() + ".pok"));
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        chosen = dialog.selectedFiles().first().toStdString();
    }
    std::string error;
    const auto text = readPokesFor(chosen, &error);
    if (!text) {
        // A failed read goes through showMessage, so in quiet mode it is only collected.
        showMessage(qs(error));
        return;
    }
    loadPokesText(*text);
    showPokes();
}

} // namespace quillon
