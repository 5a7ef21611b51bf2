// MainZXSQtParts: what the parts of the main window share (MainZXSQt.cpp: start-up, pause and
// shutdown; MainZXSQtCommands.cpp: the menu, the tool bar and the option commands;
// MainZXSQtFiles.cpp: files, dialogs and drops; MainZXSQtKeys.cpp: the keyboard;
// MainZXSQtStatus.cpp: captions, the status panel, messages and the tray). Private to them.
#pragma once

#include "core/HexText.h"
#include "input/ConfigUnitRules.h"
#include "input/JoyUnitSdl.h"
#include "input/KeybRemapFrameUnitQt.h"
#include "input/QtText.h"
#include "shell/MainZXSQt.h"

#include <QMetaObject>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

namespace quillon::form1 {

inline bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// "*.Z80;*.SLT" as a Qt filter's pattern list, in both cases (file names here are case-sensitive).
inline QString patternsOf(const std::string& masks) {
    QStringList patterns;
    for (const QString& mask : qs(masks).split(';', Qt::SkipEmptyParts)) {
        const QString trimmed = mask.trimmed();
        for (const QString& variant : {trimmed, trimmed.toLower(), trimmed.toUpper()})
            if (!patterns.contains(variant))
                patterns << variant;
    }
    return patterns.join(' ');
}

// "Description|masks|Description|masks" as Qt's list of filters.
inline QStringList saveFilters(const std::string& filter) {
    const QStringList parts = qs(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const qsizetype open = description.indexOf('(');
        if (open > 0)
            description = description.left(open).trimmed();
        filters << description + " (" + patternsOf(parts[i + 1].toStdString()) + ")";
    }
    return filters;
}

// The open dialog's types: "All supported file types" first, as the one selected.
inline QStringList openFilters(const PluginHost& plugins) {
    QStringList filters;
    for (const FileTypeEntry& type : plugins.openFileTypes()) {
        const std::size_t open = type.text.rfind('(');
        const std::size_t close = type.text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        const QString description = qs(type.text.substr(0, open)).trimmed();
        const QString filter =
            description + " (" + patternsOf(type.text.substr(open + 1, close - open - 1)) + ")";
        if (type.data == -1)
            filters.prepend(filter);
        else
            filters << filter;
    }
    filters << "Any file (*)";
    return filters;
}

inline std::string hexWord(unsigned value) {
    return hexText(value & 0xFFFF, 4) + "H";
}

constexpr int kAboveNormalNice = -5;

// Runs a call on the window's (UI) thread later, from any thread.
template <class Call> void queueOnWindow(Form1* window, Call call) {
    QMetaObject::invokeMethod(window, std::move(call), Qt::QueuedConnection);
}

// Moves a top-level window so that its frame's corner is at (x, y), as stored positions are.
// Right after a window is first shown the window manager may not yet have said how large its frame
// is; QWidget::move then places the inside of the window there, and each start would move the
// window by its title bar. The window system is then asked for the frame's place itself; the
// widget learns the outcome when the window system answers.
inline void moveFrameTo(QWidget& window, int x, int y) {
    const bool frameKnown = window.frameGeometry() != window.geometry();
    window.move(x, y);
    if (!frameKnown && window.isVisible())
        if (QWindow* handle = window.windowHandle())
            handle->setFramePosition(QPoint(x, y));
}

// Resizes a window to a stored size, no larger than its screen's work area.
inline void resizeWithinScreen(QWidget& window, int width, int height) {
    if (const QScreen* screen = window.screen()) {
        const QRect work = screen->availableGeometry();
        std::tie(width, height) =
            fitInWorkArea(width, height, {work.x(), work.y(), work.width(), work.height()});
    }
    window.resize(width, height);
}

// Shows a window of the program in front, out of the task bar if it was minimised (show() alone
// leaves a minimised window where it is).
inline void bringToFront(QWidget& window) {
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace quillon::form1
